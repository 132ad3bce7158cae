/*
 * Turns IGES text held in memory into a model, a scene and the list of problems met on the way,
 * and writes ready-made solids and surfaces into an IgesBuilder. The Add helpers work from the
 * bottom up, because a parameter string quotes the pointers that earlier Add calls returned, and
 * they hand the topmost pointer back to the caller. A test then gives the builder's text to
 * LoadText and inspects the Loaded it returns.
 */
#pragma once
// Loading hand-written IGES text and the small models the tests share.
#include <memory>
#include <string>
#include <vector>

#include "IgesBuilder.h"
#include "iges/IgesFormat.h"
#include "scene/loading/LoadReport.h"

namespace tessaly::iges::testing {

// Scene stays null when reading gave no model or when the caller asked for no tessellation;
// Problems is filled in either case.
struct Loaded {
    std::unique_ptr<IgesModel> Model;
    std::shared_ptr<scene::MeshScene> Scene;
    std::vector<scene::LoadProblem> Problems;

    // With the default empty part the code alone decides, since find("") succeeds in any string.
    bool HasProblem(scene::LoadProblemCode code, const std::string& part = {}) const {
        for (const auto& p : Problems)
            if (p.Code == code && p.Detail.find(part) != std::string::npos) return true;
        return false;
    }
};

inline Loaded LoadText(const std::string& text, bool tessellate = true) {
    Loaded loaded;
    // Begun before the read and queried after ToScene, so that problems from both stages end up in
    // one list.
    auto report = scene::LoadReport::Begin();
    scene::ReaderNameScope reader("IGES");
    loaded.Model = IgesFormat::Read(std::vector<std::uint8_t>(text.begin(), text.end()), "test.igs");
    if (loaded.Model && tessellate) loaded.Scene = loaded.Model->ToScene();
    loaded.Problems = report->Problems();
    return loaded;
}

// A 10 x 10 x 10 cube as a manifold solid (186 -> 514 -> 510 -> 508 -> 504 -> 502, planes 108,
// lines 110). matrix is the DE pointer of a 124 for the solid, or 0. Returns the 186's pointer.
inline int AddCube(IgesBuilder& b, int matrix = 0, int color = 0) {
    std::string vertices = "8";
    // Unit factors, scaled by 10 when written. The array counts from 0 but IGES lists count from
    // 1, hence the e[0] - 1 below: edge {2, 3} joins corner[1] and corner[2] and is written as
    // "10,0,0,10,10,0".
    const int corner[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    for (const auto& c : corner)
        vertices += "," + std::to_string(10 * c[0]) + "," + std::to_string(10 * c[1]) + "," + std::to_string(10 * c[2]);
    int vertexList = b.Add(502, vertices, 1, 0, 0, "00010000");
    const int edges[12][2] = {{1, 2}, {2, 3}, {3, 4}, {4, 1}, {5, 6}, {6, 7},
                              {7, 8}, {8, 5}, {1, 5}, {2, 6}, {3, 7}, {4, 8}};
    std::vector<int> lines;
    for (const auto& e : edges) {
        const int* a = corner[e[0] - 1];
        const int* z = corner[e[1] - 1];
        std::string p;
        for (int i = 0; i < 3; ++i) p += std::to_string(10 * a[i]) + ",";
        for (int i = 0; i < 3; ++i) p += std::to_string(10 * z[i]) + (i < 2 ? "," : "");
        lines.push_back(b.Add(110, p, 0, 0, 0, "00010000"));
    }
    std::string edgeList = "12";
    // Each edge is its curve, then list and index of the start vertex, then the same for the end.
    // The vertex order must match the direction of the line.
    for (int i = 0; i < 12; ++i)
        edgeList += "," + std::to_string(lines[i]) + "," + std::to_string(vertexList) + "," +
                    std::to_string(edges[i][0]) + "," + std::to_string(vertexList) + "," + std::to_string(edges[i][1]);
    int edgeList504 = b.Add(504, edgeList, 1, 0, 0, "00010000");
    // Edges are 1-based indices into the edge list; sense 1 walks an edge from start to end, 0
    // backwards. The third face goes 1-2, 2-6, 6-5, 5-1, a closed loop that is counter-clockwise
    // seen from outside, in line with its plane normal (0, -1, 0). Two faces share each edge with
    // opposite senses, which keeps the shell closed and consistently oriented.
    struct FaceSpec {
        const char* Plane;
        int Edges[4];
        int Senses[4];
    } faces[6] = {
        {"0,0,-1,0", {4, 3, 2, 1}, {0, 0, 0, 0}},   {"0,0,1,10", {5, 6, 7, 8}, {1, 1, 1, 1}},
        {"0,-1,0,0", {1, 10, 5, 9}, {1, 1, 0, 0}},  {"1,0,0,10", {2, 11, 6, 10}, {1, 1, 0, 0}},
        {"0,1,0,10", {3, 12, 7, 11}, {1, 1, 0, 0}}, {"-1,0,0,0", {4, 9, 8, 12}, {1, 1, 0, 0}},
    };
    std::string shell = "6";
    for (const auto& f : faces) {
        int plane = b.Add(108, std::string(f.Plane) + ",0,0.,0.,0.,0.", 0, 0, 0, "00010000");
        std::string loop = "4";
        for (int i = 0; i < 4; ++i)
            loop += ",0," + std::to_string(edgeList504) + "," + std::to_string(f.Edges[i]) + "," +
                    std::to_string(f.Senses[i]) + ",0";
        int loop508 = b.Add(508, loop, 1, 0, 0, "00010000");
        int face = b.Add(510, std::to_string(plane) + ",1,1," + std::to_string(loop508), 1, 0, 0, "00010000");
        shell += "," + std::to_string(face) + ",1";
    }
    int shell514 = b.Add(514, shell, 1, 0, 0, "00010000");
    // Only the solid carries the matrix and the color; the entities below it stay in untransformed
    // coordinates.
    return b.Add(186, std::to_string(shell514) + ",1,0", 0, matrix, color);
}

// A 20 x 10 planar B-spline patch trimmed by a composite of four lines, as most CAD systems write
// trimmed surfaces. Returns the 144's pointer.
inline int AddTrimmedPatch(IgesBuilder& b, double x0 = 0, int color = 0) {
    auto x = [&](double v) { return std::to_string(x0 + v); };
    // Degree 1 both ways with knots 0,0,1,1, so u and v run from 0 to 1 while x covers 20 units
    // and y 10. The poles are listed with u running fastest.
    int patch = b.Add(128,
                      "1,1,1,1,0,0,1,0,0,0.,0.,1.,1.,0.,0.,1.,1.,1.,1.,1.,1.," + x(0) + ",0.,0.," + x(20) + ",0.,0.," +
                          x(0) + ",10.,0.," + x(20) + ",10.,0.,0.,1.,0.,1.",
                      0, 0, color, "00010000");
    // The four lines go round the patch, each starting where the one before ends, so the composite
    // closes.
    int l1 = b.Add(110, x(0) + ",0.,0.," + x(20) + ",0.,0.", 0, 0, 0, "00010000");
    int l2 = b.Add(110, x(20) + ",0.,0.," + x(20) + ",10.,0.", 0, 0, 0, "00010000");
    int l3 = b.Add(110, x(20) + ",10.,0.," + x(0) + ",10.,0.", 0, 0, 0, "00010000");
    int l4 = b.Add(110, x(0) + ",10.,0.," + x(0) + ",0.,0.", 0, 0, 0, "00010000");
    int composite = b.Add(
        102, "4," + std::to_string(l1) + "," + std::to_string(l2) + "," + std::to_string(l3) + "," + std::to_string(l4),
        0, 0, 0, "00010000");
    // The 0 says there is no curve in parameter space and the 2 prefers the model space curve, so
    // the trim has to be derived from the composite.
    int boundary =
        b.Add(142, "1," + std::to_string(patch) + ",0," + std::to_string(composite) + ",2", 0, 0, 0, "00010000");
    return b.Add(144, std::to_string(patch) + ",1,0," + std::to_string(boundary));
}

// A 124 with the rows (R11 R12 R13 T1), (R21 ...), (R31 ...).
inline int AddMatrix(IgesBuilder& b, const std::string& rows, int matrix = 0) {
    return b.Add(124, rows, 0, matrix, 0, "00010000");
}

}  // namespace tessaly::iges::testing

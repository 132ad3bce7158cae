/*
 * Builds two fixed documents in memory for tests to write out and compare with known numbers.
 * MeshScene puts meshes from the Box and Sphere helpers on layers of their own; FlatScene draws
 * hatches and lines on a single layer. AddLayer comes first in both, as its result is the layer
 * number each entity carries. Extents, view and properties are set by hand, so a change to the
 * geometry needs matching changes there and in the tests' expected values.
 */
#pragma once
// Generated drawings for the DWG tests: a 3-D scene of polyface meshes on coloured layers, and
// a flat drawing of lines and solid hatches like a projected view.
#include <cmath>
#include <numbers>

#include "export/cad/CadDocument.h"

namespace tessaly::exporting::cad::testing {

// A tessellated sphere (stacks x slices) centred at c with radius r.
inline CadPolyfaceMesh Sphere(std::int32_t layer, CadColor color, CadPoint3 c, double r, int stacks, int slices) {
    CadPolyfaceMesh mesh;
    mesh.Layer = layer;
    mesh.Color = color;
    // One ring more than there are stacks, so both poles are included, each as a full ring of
    // coinciding points: 10 stacks and 16 slices give 11 * 16 = 176 vertices.
    for (int i = 0; i <= stacks; ++i) {
        const double phi = std::numbers::pi * i / stacks;
        for (int j = 0; j < slices; ++j) {
            const double theta = 2 * std::numbers::pi * j / slices;
            mesh.Vertices.push_back({c.X + r * std::sin(phi) * std::cos(theta),
                                     c.Y + r * std::sin(phi) * std::sin(theta), c.Z + r * std::cos(phi)});
        }
    }
    // Face indices count from 1, as 0 marks an unused corner. The modulo closes the seam: with 16
    // slices at(0, 16) is 1 again, and at(1, 0) is 17. The vertex count must fit in 16 signed
    // bits.
    auto at = [&](int i, int j) { return static_cast<std::int16_t>(i * slices + (j % slices) + 1); };
    for (int i = 0; i < stacks; ++i) {
        for (int j = 0; j < slices; ++j) {
            mesh.Faces.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1), 0});
            // Both triangles run counter-clockwise seen from outside. In the top stack this one
            // has two corners on the pole and so no area.
            mesh.Faces.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1), 0});
        }
    }
    return mesh;
}

// Bits 0, 1 and 2 of the corner number choose the high X, Y and Z: k = 5 is high X, low Y, high Z
// and becomes vertex 6.
inline CadPolyfaceMesh Box(std::int32_t layer, CadColor color, CadPoint3 lo, CadPoint3 hi) {
    CadPolyfaceMesh mesh;
    mesh.Layer = layer;
    mesh.Color = color;
    for (int k = 0; k < 8; ++k) {
        mesh.Vertices.push_back({(k & 1) ? hi.X : lo.X, (k & 2) ? hi.Y : lo.Y, (k & 4) ? hi.Z : lo.Z});
    }
    // Bottom, top, low Y, high Y, low X, high X, each counter-clockwise from outside; the loop
    // cuts every quad along its first-to-third diagonal, so {1, 3, 4, 2} gives 1-3-4 and 1-4-2.
    const std::int16_t quads[6][4] = {{1, 3, 4, 2}, {5, 6, 8, 7}, {1, 2, 6, 5},
                                      {3, 7, 8, 4}, {1, 5, 7, 3}, {2, 4, 8, 6}};
    for (const auto& q : quads) {
        mesh.Faces.push_back({q[0], q[1], q[2], 0});
        mesh.Faces.push_back({q[0], q[2], q[3], 0});
    }
    return mesh;
}

// Two boxes and a sphere on three layers, one of them with a non-ASCII name.
inline CadDocument MeshScene(CadVersion version) {
    CadDocument document(version);
    const auto base = document.AddLayer("Base plate", CadColor::FromRgb({40, 90, 200}));
    const auto post = document.AddLayer("Post", CadColor::FromIndex(1));
    const auto ball = document.AddLayer("Kugel_\xC3\xBC", CadColor::FromRgb({230, 160, 20}));
    document.Add(Box(base, document.Layers()[static_cast<std::size_t>(base)].Color, {0, 0, 0}, {100, 60, 8}));
    document.Add(Box(post, CadColor::FromIndex(1), {40, 20, 8}, {60, 40, 50}));
    // Rests on the post: 62 - 12 = 50 is the post's top, and 62 + 12 = 74 is the Z of ExtMax.
    document.Add(Sphere(ball, CadColor::FromRgb({230, 160, 20}), {50, 30, 62}, 12, 10, 16));
    document.Header.ExtMin = CadPoint3{0, 0, 0};
    document.Header.ExtMax = CadPoint3{100, 74, 74};
    auto* viewport = document.ActiveViewport();
    viewport->Center = {50, 37};
    viewport->ViewHeight = 74 * 1.1;
    viewport->AspectRatio = 100.0 / 74.0;
    document.SummaryInfo.Title = "Mesh scene";
    document.SummaryInfo.Author = "Tessaly tests";
    document.SummaryInfo.Keywords = "dwg, mesh";
    document.SummaryInfo.CustomProperties = {{"Creator", "Tessaly"}, {"Producer", "DWG writer"}};
    document.SummaryInfo.Created = common::DateTime(2024, 3, 1, 12, 30, 0);
    document.SummaryInfo.Modified = common::DateTime(2024, 3, 2, 8, 15, 0);
    return document;
}

// A flat view 200 x 200: a frame of lines, filled shapes with a hole, and short strokes.
inline CadDocument FlatScene(CadVersion version) {
    CadDocument document(version);
    const auto view = document.AddLayer("VIEW", CadColor::FromIndex(7));
    const CadColor dark = CadColor::FromRgb({20, 20, 20});
    CadHatch plate;
    plate.Layer = view;
    plate.Color = CadColor::FromRgb({60, 120, 220});
    // The outer loop runs counter-clockwise and the 40 x 40 hole clockwise.
    plate.Loops = {{{20, 20}, {180, 20}, {180, 120}, {20, 120}}, {{80, 50}, {80, 90}, {120, 90}, {120, 50}}};
    plate.Seeds = {{0, 0}};
    document.Add(plate);
    CadHatch roof;
    roof.Layer = view;
    roof.Color = CadColor::FromRgb({220, 60, 40});
    roof.Loops = {{{20, 120}, {180, 120}, {100, 180}}};
    roof.Seeds = {{0, 0}};
    document.Add(roof);
    const CadPoint3 frame[] = {{10, 10, 0}, {190, 10, 0}, {190, 190, 0}, {10, 190, 0}};
    for (int i = 0; i < 4; ++i) document.Add(CadLine{view, dark, frame[i], frame[(i + 1) % 4]});
    for (int i = 0; i < 9; ++i) {
        // Strokes start at X 30 to 170, so the last one ends at 180, inside the frame's right side
        // at 190.
        const double x = 30 + 17.5 * i;
        document.Add(CadLine{view, CadColor::FromIndex(3), {x, 130, 0}, {x + 10, 140, 0}});
    }
    document.Header.ExtMin = CadPoint3{0, 0, 0};
    document.Header.ExtMax = CadPoint3{200, 200, 0};
    auto* viewport = document.ActiveViewport();
    viewport->Center = {100, 100};
    // The 200 units of height plus a tenth as margin.
    viewport->ViewHeight = 220;
    viewport->AspectRatio = 1;
    document.SummaryInfo.Title = "Flat view";
    document.SummaryInfo.Created = common::DateTime(2024, 3, 1, 12, 30, 0);
    document.SummaryInfo.Modified = common::DateTime(2024, 3, 1, 12, 30, 0);
    return document;
}

}  // namespace tessaly::exporting::cad::testing

/*
 * Builds a box body whose faces share vertex and edge objects, wraps a body in a part, and
 * measures whole models. The measures walk placements, then the bodies of each placed part, so a
 * part placed twice counts twice. No function here creates a placement, so a part must be placed
 * in a model before it can be measured.
 */
#pragma once
// Small exact models made in code, and measures to compare a model with its re-read copy.
#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <memory>
#include <utility>

#include "brep/BrepModel.h"
#include "brep/Frame3D.h"
#include "brep/PlaneSurface.h"

namespace tessaly::testing {

// A solid box of 6 planar faces on 8 vertices and 12 shared straight edges, outward normals.
inline brep::BrepBodyPtr BoxBody(double size) {
    using brep::Vector3D;
    std::array<brep::BrepVertexPtr, 8> vertices;
    // The low three bits of i choose x, y and z: corner 5 (binary 101) lies at (size, 0, size).
    for (int i = 0; i < 8; ++i)
        vertices[i] =
            std::make_shared<brep::BrepVertex>(Vector3D((i & 1) * size, ((i >> 1) & 1) * size, ((i >> 2) & 1) * size));
    // Corners run counterclockwise seen from outside, so the cross product of the first two sides
    // points outward: 0, 2, 3 gives +y cross +x, which is -z for the bottom face.
    const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    std::map<std::pair<int, int>, brep::BrepEdgePtr> edges;
    auto body = std::make_shared<brep::BrepBody>();
    body->IsSolid = true;
    for (const auto& f : faces) {
        const Vector3D a = vertices[f[0]]->Point, b = vertices[f[1]]->Point, c = vertices[f[2]]->Point;
        auto face = std::make_shared<brep::BrepFace>(
            std::make_shared<brep::PlaneSurface>(brep::Frame3D(a, Vector3D::Cross(b - a, c - b).Normalized(), b - a)));
        auto loop = std::make_shared<brep::BrepLoop>();
        loop->IsOuter = true;
        for (int k = 0; k < 4; ++k) {
            const int from = f[k], to = f[(k + 1) % 4];
            // minmax returns references, so from and to must be named variables that outlive key.
            auto key = std::minmax(from, to);
            auto& edge = edges[key];
            if (!edge) edge = std::make_shared<brep::BrepEdge>(nullptr, vertices[key.first], vertices[key.second]);
            // The first face to reach an edge creates it from lower to higher corner. Face 0 walks
            // 0 to 2 and gets true; face 4 walks the same edge 2 to 0 and gets false.
            loop->Coedges.emplace_back(edge, edge->Start == vertices[from]);
        }
        face->Loops.push_back(loop);
        body->Faces.push_back(face);
    }
    return body;
}

inline brep::BrepPartPtr PartOf(brep::BrepBodyPtr body, std::optional<std::string> name = std::nullopt) {
    auto part = std::make_shared<brep::BrepPart>();
    part->Name = std::move(name);
    part->Bodies.push_back(std::move(body));
    return part;
}

// Faces over all placements.
inline std::size_t FaceCount(const brep::BrepModel& model) {
    std::size_t faces = 0;
    for (const auto& placement : model.Placements)
        for (const auto& body : placement.Part->Bodies) faces += body->Faces.size();
    return faces;
}

// The box of every vertex in model space.
inline void VertexBounds(const brep::BrepModel& model, brep::Vector3D& min, brep::Vector3D& max) {
    const double inf = std::numeric_limits<double>::infinity();
    // Inverted limits let the first vertex set both corners; a model without vertices keeps them.
    min = {inf, inf, inf}, max = {-inf, -inf, -inf};
    for (const auto& placement : model.Placements)
        for (const auto& body : placement.Part->Bodies)
            for (const auto& face : body->Faces)
                for (const auto& loop : face->Loops)
                    for (const auto& coedge : loop->Coedges)
                        for (const auto* vertex : {coedge.Edge->Start.get(), coedge.Edge->End.get()}) {
                            const brep::Vector3D p = placement.Transform.Apply(vertex->Point);
                            min = {std::min(min.X, p.X), std::min(min.Y, p.Y), std::min(min.Z, p.Z)};
                            max = {std::max(max.X, p.X), std::max(max.Y, p.Y), std::max(max.Z, p.Z)};
                        }
}

}  // namespace tessaly::testing

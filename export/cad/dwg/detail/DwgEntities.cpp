// The drawing's entities in model space.
#include "export/cad/dwg/detail/DwgContentBuilder.h"

#include <variant>

namespace tessaly::exporting::cad::detail {

// Stores the end point as DD values with the start point as default, so matching coordinates pack
// small; X and Y are therefore written as start/end pairs, not point by point.
void DwgContentBuilder::Line(std::uint64_t handle, const CadLine& line, std::uint64_t prev, std::uint64_t next) {
    DwgStreams s = BeginEntity(TypeLine, handle, 2, 0, LayerHandle(line.Layer), line.Color, prev, next);
    auto& data = s.Data();
    // Exact comparison: the Z pair may be dropped only when both values are zero. A line from Z 0
    // to Z 5 writes both.
    const bool flat = line.Start.Z == 0.0 && line.End.Z == 0.0;
    data.B(flat);
    data.RD(line.Start.X);
    data.DD(line.End.X, line.Start.X);
    data.RD(line.Start.Y);
    data.DD(line.End.Y, line.Start.Y);
    if (!flat) {
        data.RD(line.Start.Z);
        data.DD(line.End.Z, line.Start.Z);
    }
    data.BT(0);
    data.BE(0, 0, 1);
    Finish(s, handle);
}

void DwgContentBuilder::Hatch(std::uint64_t handle, const CadHatch& hatch, std::uint64_t prev, std::uint64_t next) {
    DwgStreams s = BeginEntity(TypeHatch, handle, 2, 0, LayerHandle(hatch.Layer), hatch.Color, prev, next);
    auto& data = s.Data();
    // From R2004 on, the gradient fields come first and are present even for a solid fill; leaving
    // them out would shift each later field.
    if (R2004Plus()) {
        data.BL(0);  // not a gradient
        data.BL(0);
        data.BD(0);
        data.BD(0);
        data.BL(0);
        data.BD(0);
        data.BL(0);  // gradient colours
        s.T("");
    }
    data.BD(hatch.Elevation);
    data.ThreeBD(0, 0, 1);
    s.T("SOLID");
    data.B(true);   // solid fill
    data.B(false);  // not associative
    data.BL(static_cast<std::int32_t>(hatch.Loops.size()));
    // Each path carries its own point count. The closed flag joins the last point to the first,
    // and points have only X and Y because the elevation above serves the whole hatch.
    for (const auto& loop : hatch.Loops) {
        data.BL(2);     // polyline path
        data.B(false);  // no bulges
        data.B(true);   // closed
        data.BL(static_cast<std::int32_t>(loop.size()));
        for (const auto& point : loop) data.TwoRD(point.X, point.Y);
        data.BL(0);  // boundary objects
    }
    data.BS(0);  // odd parity
    data.BS(1);  // predefined pattern
    data.BL(static_cast<std::int32_t>(hatch.Seeds.size()));
    for (const auto& seed : hatch.Seeds) data.TwoRD(seed.X, seed.Y);
    Finish(s, handle);
}

// Writes the mesh and its sub-entities under consecutive handles, which whoever assigns
// entityHandles_ must leave free. With handle 100, four vertices and two faces, vertices take 101
// to 104, faces 105 and 106, and the end marker 107.
void DwgContentBuilder::Polyface(std::uint64_t handle, const CadPolyfaceMesh& mesh, std::uint64_t prev,
                                 std::uint64_t next) {
    const std::uint64_t layer = LayerHandle(mesh.Layer);
    const std::size_t owned = mesh.Vertices.size() + mesh.Faces.size();
    const std::uint64_t first = handle + 1;
    const std::uint64_t seqend = first + owned;
    DwgStreams s = BeginEntity(TypePolyfaceMesh, handle, 2, 0, layer, mesh.Color, prev, next);
    s.Data().BS(static_cast<std::int32_t>(mesh.Vertices.size()));
    s.Data().BS(static_cast<std::int32_t>(mesh.Faces.size()));
    // R2004 and later list each owned handle after a count; before that only the first and last
    // are given, and the rest are reached through the prev/next links written below.
    if (R2004Plus()) {
        s.Data().BL(static_cast<std::int32_t>(owned));
        for (std::size_t i = 0; i < owned; ++i) s.H(4, first + i);
    } else {
        s.H(4, owned == 0 ? 0 : first);
        s.H(4, owned == 0 ? 0 : first + owned - 1);
    }
    s.H(3, seqend);
    Finish(s, handle);

    for (std::size_t i = 0; i < owned; ++i) {
        const std::uint64_t h = first + i;
        // Links stay inside the owned run: 0 marks both ends, so the chain never leads to the
        // parent or to the end marker.
        const std::uint64_t before = i == 0 ? 0 : h - 1;
        const std::uint64_t after = i + 1 == owned ? 0 : h + 1;
        if (i < mesh.Vertices.size()) {
            DwgStreams vs = BeginEntity(TypePfaceVertex, h, 0, handle, layer, mesh.Color, before, after);
            vs.Data().RC(192);
            const auto& p = mesh.Vertices[i];
            vs.Data().ThreeBD(p.X, p.Y, p.Z);
            Finish(vs, h);
        } else {
            DwgStreams fs = BeginEntity(TypePfaceFace, h, 0, handle, layer, mesh.Color, before, after);
            // Faces follow the vertices in the run, so with four vertices i = 4 is face 0.
            const auto& face = mesh.Faces[i - mesh.Vertices.size()];
            for (const std::int16_t index : {face.A, face.B, face.C, face.D}) fs.Data().BS(index);
            Finish(fs, h);
        }
    }
    DwgStreams es = BeginEntity(TypeSeqEnd, seqend, 0, handle, layer, mesh.Color, 0, 0);
    Finish(es, seqend);
}

// Neighbours come from entityHandles_ rather than handle ± 1, because a polyface uses up extra
// handles after its own. The vector must run parallel to the drawing's entities; 0 ends the chain
// on either side.
void DwgContentBuilder::Entities() {
    const auto& entities = d_.Entities();
    for (std::size_t i = 0; i < entities.size(); ++i) {
        const std::uint64_t handle = entityHandles_[i];
        const std::uint64_t prev = i == 0 ? 0 : entityHandles_[i - 1];
        const std::uint64_t next = i + 1 == entities.size() ? 0 : entityHandles_[i + 1];
        std::visit(
            [&](const auto& entity) {
                using T = std::decay_t<decltype(entity)>;
                if constexpr (std::is_same_v<T, CadLine>) {
                    Line(handle, entity, prev, next);
                } else if constexpr (std::is_same_v<T, CadHatch>) {
                    Hatch(handle, entity, prev, next);
                } else {
                    // Takes whatever is neither a line nor a hatch, so a new entity type needs its
                    // own branch above.
                    Polyface(handle, entity, prev, next);
                }
            },
            entities[i]);
    }
}

}  // namespace tessaly::exporting::cad::detail

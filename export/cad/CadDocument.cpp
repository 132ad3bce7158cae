/*
 * Builds the in-memory drawing and checks entities as they are added. Entities refer to layers by
 * position in the layer table, so a layer has to be added before the entities that use it. Layer
 * and viewport names are matched without regard to ASCII case.
 */
#include "export/cad/CadDocument.h"

#include <cstdlib>

#include "common/Utf8.h"
#include "platform/AsciiText.h"
#include "platform/Exceptions.h"

namespace tessaly::exporting::cad {
namespace {

void Check(const CadPolyfaceMesh& mesh) {
    auto vertices = static_cast<std::int64_t>(mesh.Vertices.size());
    if (vertices > CadPolyfaceMesh::MaxVertices ||
        static_cast<std::int64_t>(mesh.Faces.size()) > CadPolyfaceMesh::MaxFaces)
        throw ArgumentError("A polyface mesh holds at most 32000 vertices and 32000 faces.", "entity");
    // Vertex numbers count from 1 and may be negative, in which case only the magnitude is
    // checked. With four vertices, -4 passes and 5 fails. Zero is accepted only for D, which
    // leaves a face with three corners.
    auto valid = [vertices](std::int16_t number, bool optional) {
        if (number == 0) return optional;
        return std::abs(number) <= vertices;
    };
    for (const auto& face : mesh.Faces) {
        if (!valid(face.A, false) || !valid(face.B, false) || !valid(face.C, false) || !valid(face.D, true))
            throw ArgumentError("A polyface face names a vertex the mesh does not hold.", "entity");
    }
}

void Check(const CadHatch& hatch) {
    for (const auto& loop : hatch.Loops)
        if (loop.size() < 3) throw ArgumentError("A hatch loop needs at least three points.", "entity");
}

void Check(const CadLine&) {}

}  // namespace

CadDocument::CadDocument(CadVersion version) {
    Header.Version = version;
    SummaryInfo.Created = SummaryInfo.Modified = common::DateTime::Now();
    // Layer "0" takes position 0, so an entity with layer 0 is valid even before any AddLayer
    // call.
    layers_.push_back({"0", CadColor::FromIndex(CadColor::Foreground)});
    Viewports.emplace_back();
}

std::int32_t CadDocument::AddLayer(std::string name, CadColor color) {
    if (common::utf8::TrimWhiteSpace(name).empty()) throw ArgumentError("A layer needs a name.", "name");
    // A name already present returns its existing position, and the colour passed in is ignored.
    // Trimming serves only the blank test; the name is stored as given.
    if (auto existing = FindLayer(name); existing >= 0) return existing;
    layers_.push_back({std::move(name), color});
    return static_cast<std::int32_t>(layers_.size() - 1);
}

std::int32_t CadDocument::FindLayer(std::string_view name) const noexcept {
    for (std::size_t i = 0; i < layers_.size(); ++i)
        if (platform::ascii::EqualsIgnoreCase(layers_[i].Name, name)) return static_cast<std::int32_t>(i);
    return -1;
}

void CadDocument::Add(CadEntity entity) {
    // The checks run before the entity is stored, so a rejected one leaves the document unchanged.
    // The overload of Check is picked by the type the variant holds.
    std::visit(
        [this](const auto& e) {
            if (e.Layer < 0 || static_cast<std::size_t>(e.Layer) >= layers_.size())
                throw ArgumentError("The entity's layer is not in the layer table.", "entity");
            Check(e);
        },
        entity);
    entities_.push_back(std::move(entity));
}

CadViewport* CadDocument::ActiveViewport() noexcept {
    return const_cast<CadViewport*>(static_cast<const CadDocument*>(this)->ActiveViewport());
}

const CadViewport* CadDocument::ActiveViewport() const noexcept {
    for (const auto& viewport : Viewports)
        if (platform::ascii::EqualsIgnoreCase(viewport.Name, "*Active")) return &viewport;
    // Without a viewport of that name the first one stands in; null comes back only when the list
    // is empty.
    return Viewports.empty() ? nullptr : &Viewports.front();
}

}  // namespace tessaly::exporting::cad

/*
 * Turns scene nodes into the meshes that get exported. OfNode does the work for one node: it moves
 * the vertices into the exchange frame, settles the winding, shares or rebuilds the index list and
 * asks PartColor for a single colour. The sequence's iterator walks the nodes by index and calls
 * OfNode as it goes, so one mesh is held at a time and nodes that yield none are passed over.
 * Finiteness is not checked on that path; a caller has to run RequireFinite on a mesh before
 * writing it.
 */
#include "export/base/ExchangeMesh.h"

#include <bit>
#include <cstdio>
#include <unordered_map>
#include <utility>

#include "common/Format.h"
#include "export/base/ColorKey.h"
#include "platform/Exceptions.h"
#include "scene/model/MeshScene.h"
#include "scene/presentation/Mesh3DAppearance.h"

namespace tessaly::exporting {

namespace {

// The geometry's own index list can be shared when it already is exactly the triangle list.
bool IndicesUsableAsIs(const scene::MeshGeometry& geometry) {
    // With 4 positions the indices 0 to 3 qualify, while a single -1 or 4 makes OfNode build its
    // own list. An empty list fails too, since unindexed geometry has nothing to share.
    const auto& indices = geometry.Indices;
    if (indices.empty() || indices.size() % 3 != 0) return false;
    const auto count = static_cast<std::int64_t>(geometry.Positions.size());
    for (std::int32_t index : indices)
        if (index < 0 || index >= count) return false;
    return true;
}

}  // namespace

std::size_t ExchangePoint::Hash() const noexcept {
    auto bits = [](double v) -> std::uint64_t {
        if (v == 0) return 0;                      // +0 and -0
        if (v != v) return 0x7FF8000000000000ull;  // every NaN
        return std::bit_cast<std::uint64_t>(v);
    };
    // Each round folds high bits down before the next coordinate enters, so the order of the
    // coordinates counts and (1, 2, 0) does not simply hash like (2, 1, 0). The unsigned products
    // wrap by definition.
    std::uint64_t h = bits(X) * 0x9E3779B97F4A7C15ull;
    h = (h ^ (h >> 29) ^ bits(Y)) * 0xBF58476D1CE4E5B9ull;
    h = (h ^ (h >> 31) ^ bits(Z)) * 0x94D049BB133111EBull;
    return static_cast<std::size_t>(h ^ (h >> 32));
}

std::string ExchangePoint::ToString() const {
    return common::Format("ExchangePoint {{ X = {0}, Y = {1}, Z = {2} }}", X, Y, Z);
}

std::optional<ExchangeMesh> ExchangeMesh::OfNode(const scene::MeshNode& node) {
    const auto& geometry = node.Geometry;
    if (node.OwnEdges || !geometry || geometry->PrimitiveKind != scene::MeshPrimitiveKind::Triangles ||
        geometry->Positions.empty())
        return std::nullopt;

    auto positions = std::make_shared<std::vector<ExchangePoint>>();
    positions->reserve(geometry->Positions.size());
    for (const auto& p : geometry->Positions) {
        const scene::Vector3 world = node.Transform.TransformPoint(p);
        // A quarter turn about X: (1, 2, 3) becomes (1, -3, 2). Being a rotation and not a
        // reflection, it leaves the triangle winding as it was.
        positions->push_back({world.X, -static_cast<double>(world.Z), world.Y});
    }

    // A negative determinant means the transform mirrors the part, which turns its triangles
    // inside out. Swapping the last two corners, (0, 1, 2) to (0, 2, 1), restores the facing, so a
    // mirrored node can't share the geometry's own indices.
    const bool mirrored = node.Transform.Determinant() < 0;
    std::shared_ptr<const std::vector<std::int32_t>> indices;
    if (!mirrored && IndicesUsableAsIs(*geometry)) {
        // Shares the geometry's array (and keeps the geometry alive) instead of copying it.
        indices = std::shared_ptr<const std::vector<std::int32_t>>(geometry, &geometry->Indices);
    } else {
        auto list = std::make_shared<std::vector<std::int32_t>>();
        list->reserve(geometry->IsIndexed() ? geometry->Indices.size() : geometry->Positions.size());
        for (const auto& t : geometry->EnumerateTriangles()) {
            list->push_back(t.A);
            list->push_back(mirrored ? t.C : t.B);
            list->push_back(mirrored ? t.B : t.C);
        }
        indices = std::move(list);
    }

    ExchangeMesh mesh;
    mesh.Name = node.Name;
    mesh.Positions = std::move(positions);
    mesh.Indices = std::move(indices);
    mesh.Color = PartColor(*geometry);
    return mesh;
}

ExchangeColor ExchangeMesh::PartColor(const scene::MeshGeometry& geometry) {
    if (geometry.Material) return geometry.Material->BaseColor;
    const auto& colors = geometry.Colors;
    if (!colors.empty()) {
        // Triangles per colour, in order of first use so that a tie goes to the first colour.
        std::unordered_map<detail::ColorKey, std::size_t, detail::ColorKeyHash> slots;
        std::vector<std::pair<ExchangeColor, std::int64_t>> counts;
        std::size_t last = 0;
        bool any = false;
        for (const auto& t : geometry.EnumerateTriangles()) {
            // The cast turns a negative index into a huge one, so this also skips those. Skipped
            // triangles have no vote, and if all are skipped the surface colour below is used.
            if (static_cast<std::size_t>(t.A) >= colors.size()) continue;
            const ExchangeColor& color = colors[static_cast<std::size_t>(t.A)];
            // Faces are runs of one colour: most triangles repeat the previous one's.
            if (!any || !(detail::ColorKey{counts[last].first} == detail::ColorKey{color})) {
                // The map holds each colour's place in counts. emplace leaves an existing entry
                // alone, so a returning colour gets its old slot: red, red, blue, red ends with
                // red 3 in slot 0 and blue 1 in slot 1.
                const auto [it, added] = slots.emplace(detail::ColorKey{color}, counts.size());
                if (added) counts.push_back({color, 0});
                last = it->second;
                any = true;
            }
            ++counts[last].second;
        }
        if (any) {
            std::size_t best = 0;
            // The strict comparison keeps the earlier slot on a tie: counts of 4, 6, 6 choose slot
            // 1.
            for (std::size_t i = 1; i < counts.size(); ++i)
                if (counts[i].second > counts[best].second) best = i;
            return counts[best].first;
        }
    }
    return scene::Mesh3DAppearance::Current().SurfaceColor;
}

ExchangeMeshSequence ExchangeMesh::Of(const scene::MeshScene& scene) {
    return ExchangeMeshSequence(scene);
}

void ExchangeMesh::RequireFinite() const {
    // A mesh without positions passes, as there is no vertex to reject.
    if (!Positions) return;
    for (const auto& p : *Positions) {
        if (!p.IsFinite()) {
            const std::string node = Name.empty() ? std::string("an unnamed node") : "node '" + Name + "'";
            throw InvalidDataError("Cannot write " + node + ": a vertex has a coordinate that is not a finite number");
        }
    }
}

bool operator==(const ExchangeMesh& a, const ExchangeMesh& b) noexcept {
    // The shared pointers are compared, not the points. OfNode allocates new positions on each
    // call, so two meshes made from the same node differ, while a copy of a mesh equals its
    // source.
    if (a.Name != b.Name || a.Positions != b.Positions || a.Indices != b.Indices) return false;
    if (a.Color.has_value() != b.Color.has_value()) return false;
    return !a.Color || *a.Color == *b.Color;
}

std::string ExchangeMesh::ToString() const {
    std::string color;
    if (Color) {
        // The fraction is cut off, not rounded: 0.5 gives 127.5 and prints as 7F. Alpha is printed
        // first, ahead of red, green and blue.
        auto byte = [](float c) { return static_cast<unsigned>(static_cast<std::uint8_t>(static_cast<int>(c * 255))); };
        char text[16];
        std::snprintf(text, sizeof text, "#%02X%02X%02X%02X", byte(Color->W), byte(Color->X), byte(Color->Y),
                      byte(Color->Z));
        color = text;
    }
    return common::Format(
        "ExchangeMesh {{ Name = {0}, Positions = ExchangePoint[{1}], Indices = Int32[{2}], Color = {3} }}", Name,
        Positions ? Positions->size() : 0, Indices ? Indices->size() : 0, color);
}

// Advancing here puts begin() on the first node that yields a mesh, or on the node count when
// there is none.
ExchangeMeshSequence::Iterator::Iterator(const scene::MeshScene* scene, std::size_t node) : scene_(scene), node_(node) {
    Advance();
}

ExchangeMeshSequence::Iterator& ExchangeMeshSequence::Iterator::operator++() {
    ++node_;
    Advance();
    return *this;
}

// Tests the node at node_ itself before moving on, which is why operator++ steps past the current
// one first. If only node 1 of 3 yields a mesh, begin() stops at 1 and the next step runs to 3,
// which equals end(). current_ is then empty and must not be dereferenced.
void ExchangeMeshSequence::Iterator::Advance() {
    current_.reset();
    if (!scene_) return;
    const auto& nodes = scene_->Nodes();
    for (; node_ < nodes.size(); ++node_) {
        current_ = ExchangeMesh::OfNode(nodes[node_]);
        if (current_) return;
    }
}

// The null scene makes Advance return at once, so the end iterator keeps the node count as its
// position and builds no mesh.
ExchangeMeshSequence::Iterator ExchangeMeshSequence::end() const {
    Iterator it;
    // Only the position matters for comparison.
    return scene_ ? Iterator(nullptr, scene_->Nodes().size()) : it;
}

}  // namespace tessaly::exporting

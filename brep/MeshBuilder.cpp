/*
 * Collects vertices in parallel lists and triangles as index triples, then hands them over as a
 * scene mesh. Append joins separately built meshes by shifting the incoming indices past the
 * vertices already present. Drop only sets flags, so triangle numbers stay valid until Finish
 * filters the index list; the vertices of dropped triangles remain in the mesh. Piece and surface
 * starts are vertex counts, so each must be marked before its vertices are added.
 */
#include "brep/MeshBuilder.h"

#include <limits>

#include "platform/Exceptions.h"

namespace tessaly::brep {

std::int32_t MeshBuilder::AddVertex(const Vector3D& position, const Vector3D& normal, const scene::Vector4& colour) {
    // Indices are 32-bit in the scene.
    if (positions_.size() >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw OverflowError("The mesh has too many vertices.");
    // The three lists grow together, so one index addresses position, normal and colour alike.
    positions_.push_back(position.ToVector3());
    normals_.push_back(normal.ToVector3());
    colours_.push_back(colour);
    return static_cast<std::int32_t>(positions_.size() - 1);
}

void MeshBuilder::AddTriangle(std::int32_t a, std::int32_t b, std::int32_t c) {
    indices_.insert(indices_.end(), {a, b, c});
}

void MeshBuilder::Append(const MeshBuilder& other) {
    if (positions_.size() + other.positions_.size() >
        static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw OverflowError("The mesh has too many vertices.");
    // Both counts must be taken before the lists grow. With 10 vertices and 4 triangles here, the
    // other mesh's index 2 becomes 12 and its triangle 0 becomes triangle 4.
    auto vertices = static_cast<std::int32_t>(positions_.size());
    std::int64_t triangles = TriangleCount();
    positions_.insert(positions_.end(), other.positions_.begin(), other.positions_.end());
    normals_.insert(normals_.end(), other.normals_.begin(), other.normals_.end());
    colours_.insert(colours_.end(), other.colours_.begin(), other.colours_.end());
    // No exact reserve here: a part appends thousands of faces and needs geometric growth.
    for (std::int32_t index : other.indices_) indices_.push_back(index + vertices);
    // Runs after the indices are in, because Drop checks its range against the current triangle
    // count.
    for (std::size_t i = 0; i < other.dropped_.size(); ++i)
        if (other.dropped_[i])
            Drop(triangles + static_cast<std::int64_t>(i), triangles + static_cast<std::int64_t>(i) + 1);
}

void MeshBuilder::Begin(std::vector<std::int32_t>& starts, std::int32_t count) {
    // An unchanged count means no vertex was added since the last start, so a second entry would
    // describe an empty range.
    if (!starts.empty() && starts.back() == count) return;
    starts.push_back(count);
}

void MeshBuilder::BeginPiece() {
    Begin(pieceStarts_, VertexCount());
}

void MeshBuilder::BeginSurface() {
    Begin(surfaceStarts_, VertexCount());
}

void MeshBuilder::Drop(std::int64_t first, std::int64_t end) {
    std::int64_t count = TriangleCount();
    if (first < 0 || end > count || first > end)
        throw ArgumentOutOfRangeError("end", "The triangle range is outside the mesh.");
    // Flags grow only here, so triangles added later may lie beyond them; Kept treats those as not
    // dropped.
    if (dropped_.size() < static_cast<std::size_t>(count)) dropped_.resize(static_cast<std::size_t>(count), false);
    for (std::int64_t i = first; i < end; ++i) dropped_[static_cast<std::size_t>(i)] = true;
}

std::vector<std::int32_t> MeshBuilder::Kept(const std::vector<bool>& dropped) const {
    std::vector<std::int32_t> kept;
    kept.reserve(indices_.size());
    for (std::size_t t = 0; t * 3 + 2 < indices_.size(); ++t) {
        if (t < dropped.size() && dropped[t]) continue;
        kept.insert(kept.end(), indices_.begin() + static_cast<std::ptrdiff_t>(3 * t),
                    indices_.begin() + static_cast<std::ptrdiff_t>(3 * t + 3));
    }
    return kept;
}

void MeshBuilder::Reserve(std::size_t vertices, std::size_t indices) {
    positions_.reserve(vertices);
    normals_.reserve(vertices);
    colours_.reserve(vertices);
    indices_.reserve(indices);
}

template <typename Self>
std::shared_ptr<scene::MeshGeometry> MeshBuilder::Finish(Self&& self) {
    // Serves both Build overloads: a const builder is copied from, an expiring one gives up its
    // lists. Each forward touches a different member, so none is read after being moved.
    std::vector<std::int32_t> indices =
        self.dropped_.empty() ? std::forward<Self>(self).indices_ : self.Kept(self.dropped_);
    if (indices.empty()) return nullptr;
    auto geometry = std::make_shared<scene::MeshGeometry>();
    geometry->Positions = std::forward<Self>(self).positions_;
    geometry->Normals = std::forward<Self>(self).normals_;
    geometry->Colors = std::forward<Self>(self).colours_;
    geometry->Indices = std::move(indices);
    geometry->PrimitiveKind = scene::MeshPrimitiveKind::Triangles;
    // Starts are copied in both cases, and a lone start is not passed on.
    if (self.pieceStarts_.size() >= 2) geometry->PieceStarts = self.pieceStarts_;
    if (self.surfaceStarts_.size() >= 2) geometry->SurfaceStarts = self.surfaceStarts_;
    return geometry;
}

std::shared_ptr<scene::MeshGeometry> MeshBuilder::Build() const& {
    return Finish(*this);
}

std::shared_ptr<scene::MeshGeometry> MeshBuilder::Build() && {
    return Finish(std::move(*this));
}

}  // namespace tessaly::brep

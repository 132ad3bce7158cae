/*
 * Counts and walks the primitives of a mesh under one convention: a non-empty index list names the
 * corners, otherwise consecutive positions do. Iteration starts at 0 and runs to TriangleEnd, with
 * SkipInvalid moving over triples whose indices fall outside the positions. TriangleCount does not
 * check indices, so it can exceed the number of triangles the iterator yields. Text forms of the
 * small records and the media type of a texture name are built here too.
 */
#include "scene/model/MeshGeometry.h"

#include <algorithm>

namespace tessaly::scene {

std::string MeshTriangleCorners::ToString() const {
    return "MeshTriangleCorners { A = " + std::to_string(A) + ", B = " + std::to_string(B) +
           ", C = " + std::to_string(C) + " }";
}

std::string MeshWeldCell::ToString() const {
    return "MeshWeldCell { X = " + std::to_string(X) + ", Y = " + std::to_string(Y) + ", Z = " + std::to_string(Z) +
           " }";
}

std::string MeshTexture::MediaType(std::string_view fileName) {
    std::string_view ext;
    auto slash = fileName.find_last_of("/\\");
    // The folder part is cut off first, so a dot in a folder name, as in "a.b/wood", is not taken
    // for an extension.
    std::string_view base = slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
    if (auto dot = base.rfind('.'); dot != std::string_view::npos) ext = base.substr(dot);
    std::string lower(ext);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    if (lower == ".jpg" || lower == ".jpeg") return "image/jpeg";
    if (lower == ".png") return "image/png";
    // "wood.webp" gives "image/webp"; a name without an extension gives "image/".
    auto first = lower.find_first_not_of('.');
    return "image/" + (first == std::string::npos ? std::string() : lower.substr(first));
}

std::int64_t MeshGeometry::TriangleCount() const {
    if (PrimitiveKind != MeshPrimitiveKind::Triangles) return 0;
    return static_cast<std::int64_t>((IsIndexed() ? Indices.size() : Positions.size()) / 3);
}

std::int64_t MeshGeometry::LineCount() const {
    if (PrimitiveKind != MeshPrimitiveKind::Lines) return 0;
    return static_cast<std::int64_t>((IsIndexed() ? Indices.size() : Positions.size()) / 2);
}

Bounds3 MeshGeometry::ComputeBounds() const {
    Bounds3 b;
    for (const auto& p : Positions) b.Include(p);
    return b;
}

std::size_t MeshGeometry::TriangleEnd() const {
    if (PrimitiveKind != MeshPrimitiveKind::Triangles) return 0;
    std::size_t n = IsIndexed() ? Indices.size() : Positions.size();
    // Drops an incomplete last triple: 11 entries end at 9.
    return n - n % 3;
}

MeshGeometry::TriangleIterator::TriangleIterator(const MeshGeometry* geometry, std::size_t position)
    : geometry_(geometry), position_(position), end_(geometry->TriangleEnd()) {
    // Moves to the first valid triple at once, so dereferencing needs no check of its own.
    SkipInvalid();
}

MeshGeometry::TriangleIterator& MeshGeometry::TriangleIterator::operator++() {
    position_ += 3;
    SkipInvalid();
    return *this;
}

void MeshGeometry::TriangleIterator::SkipInvalid() {
    const auto& g = *geometry_;
    const auto count = static_cast<std::int64_t>(g.Positions.size());
    for (; position_ < end_; position_ += 3) {
        if (g.IsIndexed()) {
            std::int32_t a = g.Indices[position_], b = g.Indices[position_ + 1], c = g.Indices[position_ + 2];
            if (a < 0 || b < 0 || c < 0 || a >= count || b >= count || c >= count) continue;
            current_ = {a, b, c};
        } else {
            auto i = static_cast<std::int32_t>(position_);
            current_ = {i, i + 1, i + 2};
        }
        return;
    }
    // Equality compares positions only, so an exhausted iterator must stand exactly at end_ to
    // match end().
    position_ = end_;
}

MeshGeometry::TriangleIterator MeshGeometry::TriangleRange::begin() const {
    return TriangleIterator(geometry_, 0);
}

MeshGeometry::TriangleIterator MeshGeometry::TriangleRange::end() const {
    return TriangleIterator(geometry_, geometry_->TriangleEnd());
}

}  // namespace tessaly::scene

#pragma once
// Pieces shared by the mesh writers: a write buffer over a stream, the choice of written nodes,
// corner order and colours.
#include <bit>
#include <cmath>
#include <optional>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>

#include "common/DateTime.h"
#include "export/detail/NumberText.h"
#include "scene/model/MeshNode.h"
#include "scene/presentation/Mesh3DAppearance.h"

namespace tessaly::exporting::detail {

static_assert(std::endian::native == std::endian::little, "the binary writers store native little-endian values");

// Collects output and hands it to the stream in large pieces.
class OutputBuffer {
public:
    explicit OutputBuffer(std::ostream& stream) : stream_(stream) { text_.reserve(Threshold + 4096); }
    OutputBuffer(const OutputBuffer&) = delete;
    OutputBuffer& operator=(const OutputBuffer&) = delete;

    std::string& Text() noexcept { return text_; }
    void Put(std::string_view text) { text_.append(text); }
    void Put(char c) { text_.push_back(c); }
    void PutSingle(float value) { AppendSingle(text_, value); }
    void PutInteger(std::int64_t value) { AppendInteger(text_, value); }
    template <class T>
    void PutBinary(T value) {
        char bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));
        text_.append(bytes, sizeof(T));
    }
    void FlushIfFull() {
        if (text_.size() >= Threshold) Flush();
    }
    void Flush() {
        stream_.write(text_.data(), static_cast<std::streamsize>(text_.size()));
        text_.clear();
    }

private:
    static constexpr std::size_t Threshold = 1 << 16;
    std::ostream& stream_;
    std::string text_;
};

// Triangle nodes with their own B-rep edges are display-only and never exported.
inline bool IsTriangleNode(const scene::MeshNode& node) {
    return node.Geometry && !node.OwnEdges && node.Geometry->PrimitiveKind == scene::MeshPrimitiveKind::Triangles;
}
inline bool IsWrittenNode(const scene::MeshNode& node) {
    return IsTriangleNode(node) && !node.Geometry->Positions.empty();
}

// Corners in the written order: a mirroring transform swaps B and C so that faces keep facing out.
inline scene::MeshTriangleCorners Oriented(scene::MeshTriangleCorners t, bool mirrored) {
    if (mirrored) std::swap(t.B, t.C);
    return t;
}
inline bool IsMirrored(const scene::MeshNode& node) {
    return node.Transform.Determinant() < 0;
}

// Triangles that the enumeration gives (bad triples are skipped).
inline std::int64_t CountTriangles(const scene::MeshGeometry& geometry) {
    std::int64_t count = 0;
    for (auto it = geometry.EnumerateTriangles().begin(), end = geometry.EnumerateTriangles().end(); it != end; ++it)
        ++count;
    return count;
}

// The material colour, else the view's surface colour.
inline scene::Vector4 NodeColor(const scene::MeshGeometry& geometry) {
    if (geometry.Material) return geometry.Material->BaseColor;
    return scene::Mesh3DAppearance::Current().SurfaceColor;
}

// The unit vector, or (0, 1, 0) when it has no direction or is not finite.
inline scene::Vector3 UnitOrUp(scene::Vector3 v) {
    const float length = v.Length();
    if (!(length > 0) || !std::isfinite(length)) return {0, 1, 0};
    return {v.X / length, v.Y / length, v.Z / length};
}

// Every line break (CR LF, CR or LF) as one space.
inline std::string SingleLine(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            result.push_back(' ');
        } else {
            result.push_back(c);
        }
    }
    return result;
}

bool IsBlank(std::string_view text);
inline bool HasText(const std::optional<std::string>& text) {
    return text && !IsBlank(*text);
}

// ISO 8601 with seven fractional digits and the offset of a local time ("o").
std::string RoundTripText(const common::DateTime& value);

// Markup escaping for XML text and attributes; characters that XML 1.0 cannot hold are left out.
void AppendXmlText(std::string& text, std::string_view value);

}  // namespace tessaly::exporting::detail

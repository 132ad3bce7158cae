/*
 * Streams the triangles of a scene as STL facets in either form. The path overload opens an atomic
 * file and hands its stream to the static overload, which goes node by node: positions are
 * transformed once, then each triangle is oriented, given a normal and written. Both forms share
 * that loop and differ in header, record layout and closing line. Binary output puts the facet
 * count first, so FacetCount has to agree with what the loop writes.
 */
#include "export/MeshStlWriter.h"

#include <vector>

#include "common/Format.h"
#include "export/base/WriterPath.h"
#include "export/detail/WriterSupport.h"
#include "platform/AtomicFileStream.h"
#include "platform/Exceptions.h"
#include "scene/model/MeshScene.h"

namespace tessaly::exporting {

namespace {

using scene::Vector3;

// World positions of a node in the exchange frame (x, -z, y), single precision.
void ExchangePositions(const scene::MeshNode& node, std::vector<Vector3>& out) {
    const auto& positions = node.Geometry->Positions;
    out.resize(positions.size());
    for (std::size_t i = 0; i < positions.size(); ++i) {
        const Vector3 w = node.Transform.TransformPoint(positions[i]);
        // This is a quarter turn about X, not a reflection, so the corner order keeps its sense:
        // (1, 2, 3) becomes (1, -3, 2).
        out[i] = {w.X, -w.Z, w.Y};
    }
}

// The normal follows the corner order. For (0,0,0), (2,0,0), (0,3,0) the cross product is (0,0,6),
// its squared length 36, and dividing by 6 gives (0,0,1).
Vector3 FacetNormal(Vector3 a, Vector3 b, Vector3 c) {
    const Vector3 n = Vector3::Cross(b - a, c - a);
    const float squared = Vector3::Dot(n, n);
    // Collinear corners give 0 and get this fixed unit vector instead of a division by zero; the
    // negated test also catches NaN.
    if (!(squared > 0)) return {0, 1, 0};
    const float length = std::sqrt(squared);
    return {n.X / length, n.Y / length, n.Z / length};
}

void CheckBinaryCount(std::int64_t facets) {
    if (facets > MeshStlWriter::MaximumBinaryFacets)
        throw OverflowError(
            common::Format("Cannot write {0:N0} facets as binary STL: its facet count holds at most {1:N0}", facets,
                           MeshStlWriter::MaximumBinaryFacets));
}

}  // namespace

std::int64_t MeshStlWriter::FacetCount(const scene::MeshScene& scene) {
    std::int64_t count = 0;
    // The node test has to match the one in Write, or the count field would disagree with the
    // records after it.
    for (const auto& node : scene.Nodes())
        if (detail::IsTriangleNode(node)) count += detail::CountTriangles(*node.Geometry);
    return count;
}

// Each channel takes five bits and bit 15 stays clear: levels 31, 0 and 1 give 31 + 0 + 1 * 1024 =
// 1055.
std::uint16_t MeshStlWriter::Attribute(const scene::Vector4& color) {
    return static_cast<std::uint16_t>(detail::ColorLevel(color.X, 31) | detail::ColorLevel(color.Y, 31) << 5 |
                                      detail::ColorLevel(color.Z, 31) << 10);
}

void MeshStlWriter::Write(const scene::MeshScene& scene, const std::string& filePath, MeshWriteOptions& options) const {
    RequireFilePath(filePath);
    const bool binary = options.Binary;
    // Counting first refuses an oversized scene before the file is opened.
    if (binary) CheckBinaryCount(FacetCount(scene));
    platform::AtomicFileStream file(filePath);
    Write(scene, file.Stream(), binary);
    file.Commit();
}

void MeshStlWriter::Write(const scene::MeshScene& scene, std::ostream& stream, bool binary) {
    detail::OutputBuffer out(stream);
    if (binary) {
        const std::int64_t facets = FacetCount(scene);
        // Repeated here because this overload can be called directly; after it the cast to 32 bits
        // loses nothing.
        CheckBinaryCount(facets);
        char header[80] = {'C', 'O', 'L', 'O', 'R', '=', '\xFF', '\xFF', '\xFF', '\xFF'};
        // Appended by array size, since the 70 bytes after the ten initialised ones are zero and
        // would end a C string.
        out.Text().append(header, sizeof header);
        out.PutBinary(static_cast<std::uint32_t>(facets));
    } else {
        out.Put("solid mesh\r\n");
    }

    std::vector<Vector3> positions;
    for (const auto& node : scene.Nodes()) {
        if (!detail::IsTriangleNode(node)) continue;
        const auto& geometry = *node.Geometry;
        ExchangePositions(node, positions);
        // A mirroring transform reverses the winding, so the flag goes to Oriented before the
        // normal is computed from the corners.
        const bool mirrored = detail::IsMirrored(node);
        const std::uint16_t nodeAttribute = Attribute(detail::NodeColor(geometry));
        for (const auto& corners : geometry.EnumerateTriangles()) {
            const auto t = detail::Oriented(corners, mirrored);
            const Vector3 a = positions[t.A], b = positions[t.B], c = positions[t.C];
            const Vector3 n = FacetNormal(a, b, c);
            if (binary) {
                float values[12] = {n.X, n.Y, n.Z, a.X, a.Y, a.Z, b.X, b.Y, b.Z, c.X, c.Y, c.Z};
                out.Text().append(reinterpret_cast<const char*>(values), sizeof values);
                // The first oriented corner decides the facet's colour; a vertex without a colour
                // entry falls back to the node's. Both arms are 16 bits wide, so a record stays 48
                // + 2 = 50 bytes.
                const bool hasColor = static_cast<std::size_t>(t.A) < geometry.Colors.size();
                out.PutBinary(hasColor ? Attribute(geometry.Colors[t.A]) : nodeAttribute);
            } else {
                auto triple = [&](const char* prefix, Vector3 v) {
                    out.Put(prefix);
                    out.PutSingle(v.X);
                    out.Put(' ');
                    out.PutSingle(v.Y);
                    out.Put(' ');
                    out.PutSingle(v.Z);
                    out.Put("\r\n");
                };
                triple("  facet normal ", n);
                out.Put("    outer loop\r\n");
                triple("      vertex ", a);
                triple("      vertex ", b);
                triple("      vertex ", c);
                out.Put("    endloop\r\n  endfacet\r\n");
            }
            out.FlushIfFull();
        }
    }
    if (!binary) out.Put("endsolid mesh\r\n");
    out.Flush();
    stream.flush();
}

}  // namespace tessaly::exporting

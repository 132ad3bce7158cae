/*
 * Writes triangle meshes as a single PLY vertex list followed by a single face list. The scene is
 * walked three times, for the totals, the vertices and the faces, and each walk must skip the same
 * nodes in the same order, or the header counts and vertex numbers no longer fit the data. Output
 * passes through a buffer that is flushed as it fills, so a large scene needn't be held as text.
 */
#include "export/MeshPlyWriter.h"

#include <limits>

#include "export/base/WriterPath.h"
#include "export/detail/WriterSupport.h"
#include "platform/AtomicFileStream.h"
#include "platform/Exceptions.h"
#include "scene/model/MeshScene.h"

namespace tessaly::exporting {

void MeshPlyWriter::Write(const scene::MeshScene& scene, const std::string& filePath, MeshWriteOptions& options) const {
    RequireFilePath(filePath);
    platform::AtomicFileStream file(filePath);
    Write(scene, file.Stream(), options);
    // An exception from the writing above skips this call, so an incomplete file is not committed.
    file.Commit();
}

void MeshPlyWriter::Write(const scene::MeshScene& scene, std::ostream& stream, const MeshWriteOptions& options) {
    const bool binary = options.Binary;
    // PLY states its element counts in the header, ahead of the data, so they have to be known
    // before anything is written.
    std::int64_t vertexCount = 0, faceCount = 0;
    for (const auto& node : scene.Nodes()) {
        if (!detail::IsTriangleNode(node)) continue;
        vertexCount += static_cast<std::int64_t>(node.Geometry->Positions.size());
        faceCount += detail::CountTriangles(*node.Geometry);
    }
    // Faces refer to vertices by signed 32-bit numbers.
    if (vertexCount > std::numeric_limits<std::int32_t>::max())
        throw OverflowError("Cannot write " + std::to_string(vertexCount) +
                            " vertices as PLY: vertex numbers are 32-bit integers");

    detail::OutputBuffer out(stream);
    out.Put("ply\nformat ");
    out.Put(binary ? "binary_little_endian 1.0\n" : "ascii 1.0\n");
    out.Put("element vertex ");
    out.PutInteger(vertexCount);
    out.Put(
        "\nproperty float x\nproperty float y\nproperty float z\n"
        "property float nx\nproperty float ny\nproperty float nz\n"
        "property uchar red\nproperty uchar green\nproperty uchar blue\n"
        "element face ");
    out.PutInteger(faceCount);
    out.Put("\nproperty list uchar int vertex_indices\nend_header\n");

    for (const auto& node : scene.Nodes()) {
        if (!detail::IsTriangleNode(node)) continue;
        const auto& g = *node.Geometry;
        const scene::Vector4 nodeColor = detail::NodeColor(g);
        for (std::size_t i = 0; i < g.Positions.size(); ++i) {
            const scene::Vector3 p = node.Transform.TransformPoint(g.Positions[i]);
            // Vertices beyond the end of the normal list use the up direction, transformed like
            // any other normal. Colours fall back in the same way to the one colour of the node.
            const scene::Vector3 n = detail::UnitOrUp(
                node.Transform.TransformVector(i < g.Normals.size() ? g.Normals[i] : scene::Vector3{0, 1, 0}));
            const scene::Vector4& c = i < g.Colors.size() ? g.Colors[i] : nodeColor;
            const int rgb[3] = {detail::ColorLevel(c.X, 255), detail::ColorLevel(c.Y, 255),
                                detail::ColorLevel(c.Z, 255)};
            if (binary) {
                // The six floats are copied as they lie in memory, which matches the header on a
                // little-endian machine; with three colour bytes a vertex takes 27 bytes.
                const float values[6] = {p.X, p.Y, p.Z, n.X, n.Y, n.Z};
                out.Text().append(reinterpret_cast<const char*>(values), sizeof values);
                for (int k = 0; k < 3; ++k) out.Put(static_cast<char>(rgb[k]));
            } else {
                const float values[6] = {p.X, p.Y, p.Z, n.X, n.Y, n.Z};
                for (int k = 0; k < 6; ++k) {
                    out.PutSingle(values[k]);
                    out.Put(' ');
                }
                for (int k = 0; k < 3; ++k) {
                    out.PutInteger(rgb[k]);
                    out.Put(k < 2 ? " " : "\r\n");
                }
            }
            out.FlushIfFull();
        }
    }

    // Number of vertices written by earlier nodes, added to each corner: after a node with 8
    // vertices, corner 2 of the next becomes 10.
    std::int64_t base = 0;
    for (const auto& node : scene.Nodes()) {
        if (!detail::IsTriangleNode(node)) continue;
        const auto& g = *node.Geometry;
        // A mirroring transform reverses the winding of triangles, so Oriented is told about it.
        const bool mirrored = detail::IsMirrored(node);
        for (const auto& corners : g.EnumerateTriangles()) {
            const auto t = detail::Oriented(corners, mirrored);
            const std::int32_t v[3] = {static_cast<std::int32_t>(base + t.A), static_cast<std::int32_t>(base + t.B),
                                       static_cast<std::int32_t>(base + t.C)};
            if (binary) {
                // The list length, one byte, precedes the three corner numbers.
                out.Put('\x03');
                out.Text().append(reinterpret_cast<const char*>(v), sizeof v);
            } else {
                out.Put("3 ");
                out.PutInteger(v[0]);
                out.Put(' ');
                out.PutInteger(v[1]);
                out.Put(' ');
                out.PutInteger(v[2]);
                out.Put("\r\n");
            }
            out.FlushIfFull();
        }
        // Advances by all positions, including those no triangle uses, because they were all
        // written.
        base += static_cast<std::int64_t>(g.Positions.size());
    }
    // The buffer must reach the stream before the stream itself is flushed.
    out.Flush();
    stream.flush();
}

}  // namespace tessaly::exporting

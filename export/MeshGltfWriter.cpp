/*
 * Turns a mesh scene into glTF JSON and a matching binary buffer. Building a GltfDocument checks
 * the nodes, lays out the buffer and composes the JSON from text fragments before an output file
 * is opened. WriteBuffer then streams the vertex and index bytes in the order AddNode laid them
 * out, so those two methods must change together. WriteGlb wraps both parts in one container;
 * otherwise Write saves the buffer first, then composes the JSON a second time so that it can name
 * the buffer file. The document keeps pointers into the scene, which has to stay alive and
 * unchanged until the bytes are written.
 */
#include "export/MeshGltfWriter.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <unordered_map>

#include "common/Format.h"
#include "export/base/WriterPath.h"
#include "export/detail/PartMaterials.h"
#include "export/detail/WriterSupport.h"
#include "platform/AtomicFileStream.h"
#include "platform/Exceptions.h"
#include "scene/model/MeshScene.h"

namespace tessaly::exporting {

namespace {

using scene::Vector3;

// Applied to vertex positions and to the translation of a node matrix, but not to the matrix's
// other entries, which are ratios without a unit: a vertex at 100 mm is written as 0.1.
constexpr float MetresPerMillimetre = 0.001f;

// Only the characters of text are folded, and only A to Z, so the suffix has to be passed in lower
// case.
bool EndsWithIgnoringCase(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        char c = text[text.size() - suffix.size() + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

// JSON has no notation for NaN or infinity, so such a value ends the export with the node named in
// the message.
[[noreturn]] void NotFinite(const scene::MeshNode& node, const char* what) {
    const std::string name = node.Name.empty() ? std::string("an unnamed node") : "node '" + node.Name + "'";
    throw InvalidDataError(std::string("Cannot write ") + name + ": " + what + " is not a finite number");
}

// What AddNode decided for one node, kept so that WriteBuffer emits exactly the attributes that
// got an accessor. Node points into the scene and is not owned.
struct NodePlan {
    const scene::MeshNode* Node = nullptr;
    bool Mirrored = false;
    bool Normals = false;
    bool Texture = false;
};

// The JSON text and the binary buffer's layout, built before any byte is written.
class GltfDocument {
public:
    // Collects the nodes first, because Compose needs the finished fragments and the total buffer
    // length. At this point uri_ is still empty, which is the form a GLB needs.
    explicit GltfDocument(const scene::MeshScene& scene, const MeshWriteOptions& options) {
        for (const auto& node : scene.Nodes())
            if (detail::IsWrittenNode(node)) AddNode(node);
        Compose(options);
    }

    const std::string& Json() const { return json_; }
    std::uint64_t BufferLength() const { return length_; }

    // The buffer's bytes in layout order.
    void WriteBuffer(detail::OutputBuffer& out) const {
        // The order per node is positions, normals, texture coordinates, indices, the same as the
        // AddAccessor calls in AddNode. The byte offsets in the JSON are right only while both
        // orders agree.
        for (const auto& plan : plans_) {
            const auto& node = *plan.Node;
            const auto& g = *node.Geometry;
            for (const auto& p : g.Positions) {
                // The same float product as in AddNode, so the stored coordinates lie within the
                // min and max computed there.
                const float v[3] = {p.X * MetresPerMillimetre, p.Y * MetresPerMillimetre, p.Z * MetresPerMillimetre};
                out.Text().append(reinterpret_cast<const char*>(v), sizeof v);
                // Flushing inside the loops lets a large mesh stream out instead of collecting
                // whole in memory.
                out.FlushIfFull();
            }
            if (plan.Normals) {
                for (const auto& n : g.Normals) {
                    // glTF requires normals of unit length, so they are normalised here; AddNode
                    // has already refused those that are not finite.
                    const Vector3 u = detail::UnitOrUp(n);
                    const float v[3] = {u.X, u.Y, u.Z};
                    out.Text().append(reinterpret_cast<const char*>(v), sizeof v);
                    out.FlushIfFull();
                }
            }
            if (plan.Texture) {
                for (const auto& t : g.TextureCoordinates) {
                    const float v[2] = {t.X, t.Y};
                    out.Text().append(reinterpret_cast<const char*>(v), sizeof v);
                    out.FlushIfFull();
                }
            }
            // The number of triangles enumerated here has to equal CountTriangles in AddNode,
            // which fixed the length of this index view.
            for (const auto& t : g.EnumerateTriangles()) {
                const std::uint32_t v[3] = {static_cast<std::uint32_t>(t.A), static_cast<std::uint32_t>(t.B),
                                            static_cast<std::uint32_t>(t.C)};
                out.Text().append(reinterpret_cast<const char*>(v), sizeof v);
                out.FlushIfFull();
            }
        }
    }

    void SetUri(std::string uri) { uri_ = std::move(uri); }
    void Compose(const MeshWriteOptions& options);

private:
    // A buffer view over the next `length` bytes and an accessor on it; returns the accessor.
    std::int64_t AddAccessor(std::uint64_t length, int target, int componentType, std::int64_t count, const char* type,
                             const std::string& bounds = {}) {
        // Views and accessors are created in pairs, so both counters advance together. The view
        // starts at length_, the sum of all earlier views. For 4 vertices with normals and texture
        // coordinates and 2 triangles the offsets are 0, 48, 96 and 128, and length_ ends at 152.
        // Element sizes are 12 or 8 bytes, so each offset stays a multiple of 4, as glTF's
        // alignment rule demands.
        const std::int64_t view = views_++;
        if (!bufferViews_.empty()) bufferViews_ += ',';
        bufferViews_ += "{\"buffer\":0,\"byteOffset\":" + std::to_string(length_) +
                        ",\"byteLength\":" + std::to_string(length) + ",\"target\":" + std::to_string(target) + "}";
        length_ += length;
        const std::int64_t accessor = accessorCount_++;
        if (!accessors_.empty()) accessors_ += ',';
        accessors_ += "{\"bufferView\":" + std::to_string(view) +
                      ",\"componentType\":" + std::to_string(componentType) + ",\"count\":" + std::to_string(count) +
                      ",\"type\":\"" + type + "\"" + bounds + "}";
        return accessor;
    }

    static void AppendFloats(std::string& text, const float* values, int count) {
        text += '[';
        for (int i = 0; i < count; ++i) {
            if (i > 0) text += ',';
            detail::AppendSingle(text, values[i]);
        }
        text += ']';
    }

    // Validates one node, reserves its buffer ranges and appends its mesh and node JSON. Nothing
    // is added to the document before the checks are done, and a failed check throws out of the
    // constructor.
    void AddNode(const scene::MeshNode& node) {
        const auto& g = *node.Geometry;
        const std::int64_t triangles = detail::CountTriangles(g);
        // An accessor must hold at least one element, so a node without triangles gets no mesh and
        // no node. It leaves before the checks, so its values cannot fail the export.
        if (triangles == 0) return;
        for (const auto& row : node.Transform.M)
            for (float v : row)
                if (!std::isfinite(v)) NotFinite(node, "a transform entry");

        NodePlan plan;
        plan.Node = &node;
        // Every attribute of a primitive must count the same vertices.
        plan.Normals = !g.Normals.empty() && g.Normals.size() == g.Positions.size();
        // A texture coordinate list of another length is dropped rather than cut or filled up, and
        // the mesh is written without it.
        plan.Texture = !g.TextureCoordinates.empty() && g.TextureCoordinates.size() == g.Positions.size();

        float minimum[3], maximum[3];
        for (int k = 0; k < 3; ++k) {
            // Starting from opposite infinities lets the first vertex set both bounds on each
            // axis.
            minimum[k] = std::numeric_limits<float>::infinity();
            maximum[k] = -std::numeric_limits<float>::infinity();
        }
        for (const auto& p : g.Positions) {
            const float v[3] = {p.X * MetresPerMillimetre, p.Y * MetresPerMillimetre, p.Z * MetresPerMillimetre};
            for (int k = 0; k < 3; ++k) {
                // The test is on the scaled value, the one that is written.
                if (!std::isfinite(v[k])) NotFinite(node, "a vertex coordinate");
                if (v[k] < minimum[k]) minimum[k] = v[k];
                if (v[k] > maximum[k]) maximum[k] = v[k];
            }
        }
        // Normals and texture coordinates are checked only when they will be written; a list
        // dropped above cannot fail the export.
        if (plan.Normals)
            for (const auto& n : g.Normals)
                if (!std::isfinite(n.X) || !std::isfinite(n.Y) || !std::isfinite(n.Z)) NotFinite(node, "a normal");
        if (plan.Texture)
            for (const auto& t : g.TextureCoordinates)
                if (!std::isfinite(t.X) || !std::isfinite(t.Y)) NotFinite(node, "a texture coordinate");

        const auto vertexCount = static_cast<std::int64_t>(g.Positions.size());
        // glTF requires min and max on the POSITION accessor; the other accessors go without them.
        // The leading comma lets AddAccessor append the text behind the type.
        std::string bounds = ",\"min\":";
        AppendFloats(bounds, minimum, 3);
        bounds += ",\"max\":";
        AppendFloats(bounds, maximum, 3);
        const std::int64_t position = AddAccessor(12ull * vertexCount, 34962, 5126, vertexCount, "VEC3", bounds);
        std::string attributes = "{\"POSITION\":" + std::to_string(position);
        if (plan.Normals)
            attributes +=
                ",\"NORMAL\":" + std::to_string(AddAccessor(12ull * vertexCount, 34962, 5126, vertexCount, "VEC3"));
        if (plan.Texture)
            attributes +=
                ",\"TEXCOORD_0\":" + std::to_string(AddAccessor(8ull * vertexCount, 34962, 5126, vertexCount, "VEC2"));
        attributes += '}';
        // Each triangle takes three indices of 4 bytes, hence 12 bytes and a count of 3 per
        // triangle: 2 triangles give 24 bytes and count 6.
        const std::int64_t indices = AddAccessor(12ull * triangles, 34963, 5125, 3 * triangles, "SCALAR");

        // Node and mesh share one index, the plan's position in plans_. This holds because each
        // call that gets here appends exactly one mesh, one node and one plan.
        const std::int64_t k = static_cast<std::int64_t>(plans_.size());
        std::string mesh = "{\"primitives\":[{\"attributes\":" + attributes + ",\"indices\":" + std::to_string(indices);
        mesh += ",\"material\":" + std::to_string(MaterialIndex(partMaterials_.Of(g)));
        mesh += "}]";
        const bool named = !detail::IsBlank(node.Name);
        if (named) mesh += ",\"name\":\"" + MeshGltfWriter::Escape(node.Name) + "\"";
        mesh += '}';
        if (!meshes_.empty()) meshes_ += ',';
        meshes_ += mesh;

        std::string json = "{\"mesh\":" + std::to_string(k);
        // The identity is glTF's default, so the matrix is left out then.
        if (!node.Transform.IsIdentity()) {
            float m[16];
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c) m[4 * r + c] = node.Transform.M[r][c];
            // The vertices are already in metres, so the translation must follow: 250 mm becomes
            // 0.25.
            for (int c = 0; c < 3; ++c) m[12 + c] *= MetresPerMillimetre;
            json += ",\"matrix\":";
            AppendFloats(json, m, 16);
        }
        if (named) json += ",\"name\":\"" + MeshGltfWriter::Escape(node.Name) + "\"";
        json += '}';
        if (!nodes_.empty()) nodes_ += ',';
        nodes_ += json;
        plans_.push_back(plan);
    }

    // Returns the index of the material in the JSON array and appends it on first use. Lookup is
    // by address, so meshes share an entry only when they refer to the same material object.
    std::int64_t MaterialIndex(const scene::MeshMaterial& material) {
        if (auto it = materialIndices_.find(&material); it != materialIndices_.end()) return it->second;
        // The map's size before insertion is the next free array position, because each insertion
        // is matched by one append to materials_.
        const auto index = static_cast<std::int64_t>(materialIndices_.size());
        materialIndices_.emplace(&material, index);
        float color[4] = {material.BaseColor.X, material.BaseColor.Y, material.BaseColor.Z, material.BaseColor.W};
        // glTF limits colour factors to 0 to 1. The finite test comes first because clamp would
        // hand a NaN through: 1.2 becomes 1, -0.5 becomes 0 and NaN becomes 1. Unlike a bad
        // coordinate, a bad colour does not stop the export.
        for (float& c : color) c = std::isfinite(c) ? std::clamp(c, 0.0f, 1.0f) : 1.0f;
        std::string json = "{\"pbrMetallicRoughness\":{\"baseColorFactor\":";
        AppendFloats(json, color, 4);
        // The scene's materials carry no metal or roughness factors: a rough dielectric.
        json += ",\"metallicFactor\":0,\"roughnessFactor\":1},\"doubleSided\":true";
        // Without a blend mode a reader draws the colour opaque, whatever its alpha.
        if (color[3] < 1) json += ",\"alphaMode\":\"BLEND\"";
        if (!detail::IsBlank(material.Name)) json += ",\"name\":\"" + MeshGltfWriter::Escape(material.Name) + "\"";
        json += '}';
        if (!materials_.empty()) materials_ += ',';
        materials_ += json;
        return index;
    }

    std::vector<NodePlan> plans_;
    // Comma-separated array elements without the enclosing brackets, which Compose adds. An empty
    // string means the array is left out.
    std::string nodes_, meshes_, accessors_, bufferViews_, materials_;
    std::unordered_map<const scene::MeshMaterial*, std::int64_t> materialIndices_;
    detail::PartMaterials partMaterials_;
    std::int64_t views_ = 0, accessorCount_ = 0;
    // Buffer bytes laid out so far: the offset of the next view, and the whole buffer's length
    // once all nodes are added.
    std::uint64_t length_ = 0;
    // Already percent-encoded. While it is empty the buffer is written without a uri, which in a
    // GLB means the container's binary chunk.
    std::string uri_;
    std::string json_;
};

// Assembles the JSON from the collected fragments without changing them, so it can run again after
// SetUri.
void GltfDocument::Compose(const MeshWriteOptions& options) {
    std::string& j = json_;
    j.clear();
    j += "{\"asset\":{\"version\":\"2.0\"";
    if (const auto& m = options.Metadata) {
        if (detail::HasText(m->Creator)) j += ",\"generator\":\"" + MeshGltfWriter::Escape(*m->Creator) + "\"";
        if (detail::HasText(m->Author)) j += ",\"copyright\":\"" + MeshGltfWriter::Escape(*m->Author) + "\"";
        // glTF's asset object has no fields of its own for these entries, so they go into extras,
        // and extras is written only if at least one has text.
        std::string extras;
        auto add = [&](const char* key, const std::optional<std::string>& value) {
            if (!detail::HasText(value)) return;
            extras += extras.empty() ? "" : ",";
            extras += std::string("\"") + key + "\":\"" + MeshGltfWriter::Escape(*value) + "\"";
        };
        add("title", m->Title);
        add("subject", m->Subject);
        add("keywords", m->Keywords);
        add("producer", m->Producer);
        if (m->Created) add("created", detail::RoundTripText(*m->Created));
        if (m->Modified) add("modified", detail::RoundTripText(*m->Modified));
        if (!extras.empty()) j += ",\"extras\":{" + extras + "}";
    }
    j += "},\"scene\":0,\"scenes\":[{";
    // Empty arrays are invalid glTF: a scene without meshes leaves them out.
    if (!plans_.empty()) {
        j += "\"nodes\":[";
        for (std::size_t k = 0; k < plans_.size(); ++k) {
            if (k > 0) j += ',';
            j += std::to_string(k);
        }
        j += ']';
    }
    // Without nodes and metadata the result is
    // {"asset":{"version":"2.0"},"scene":0,"scenes":[{}]}.
    j += "}]";
    if (!plans_.empty()) j += ",\"nodes\":[" + nodes_ + "],\"meshes\":[" + meshes_ + "]";
    if (!materials_.empty()) j += ",\"materials\":[" + materials_ + "]";
    if (!accessors_.empty()) j += ",\"accessors\":[" + accessors_ + "],\"bufferViews\":[" + bufferViews_ + "]";
    if (length_ > 0) {
        j += ",\"buffers\":[{\"byteLength\":" + std::to_string(length_);
        if (!uri_.empty()) j += ",\"uri\":\"" + MeshGltfWriter::Escape(uri_) + "\"";
        j += "}]";
    }
    j += '}';
}

// Rounds up to the next multiple of 4: 5 gives 8, and 8 stays 8. The narrowing loses nothing
// because WriteGlb has already checked the total against 32 bits.
std::uint32_t Padded(std::uint64_t length) {
    return static_cast<std::uint32_t>((length + 3) & ~std::uint64_t{3});
}

// Writes the 12-byte header, the JSON chunk and, if there is data, the binary chunk. Each chunk
// has 8 bytes of length and type in front.
void WriteGlb(const GltfDocument& document, std::ostream& stream) {
    const std::string& json = document.Json();
    const std::uint64_t bufferLength = document.BufferLength();
    const std::uint64_t jsonChunk = (json.size() + 3) & ~std::uint64_t{3};
    const std::uint64_t binChunk = (bufferLength + 3) & ~std::uint64_t{3};
    // For one triangle with positions only, the buffer is 36 + 12 = 48 bytes; with 701 bytes of
    // JSON, padded to 704, the total is 12 + 8 + 704 + 8 + 48 = 780.
    const std::uint64_t total = 12 + 8 + jsonChunk + (bufferLength > 0 ? 8 + binChunk : 0);
    // The container stores its lengths in 32 bits, so the limit is checked in 64-bit arithmetic
    // before a byte goes out.
    if (total > std::numeric_limits<std::uint32_t>::max())
        throw OverflowError(
            common::Format("Cannot write a GLB file of {0:N0} bytes: the container holds at most {1:N0}", total,
                           std::numeric_limits<std::uint32_t>::max()));
    detail::OutputBuffer out(stream);
    out.PutBinary<std::uint32_t>(0x46546C67);
    out.PutBinary<std::uint32_t>(2);
    out.PutBinary(static_cast<std::uint32_t>(total));
    out.PutBinary(Padded(json.size()));
    out.PutBinary<std::uint32_t>(0x4E4F534A);
    out.Put(json);
    // The chunk length above includes the padding. JSON is padded with spaces, which a parser
    // skips, and the binary chunk with zeros.
    out.Text().append(jsonChunk - json.size(), ' ');
    // A zero-length binary chunk is invalid; a scene without meshes has none.
    if (bufferLength > 0) {
        out.PutBinary(Padded(bufferLength));
        out.PutBinary<std::uint32_t>(0x004E4942);
        document.WriteBuffer(out);
        out.Text().append(binChunk - bufferLength, '\0');
    }
    // The first flush empties the writer's own buffer into the stream, the second the stream
    // itself.
    out.Flush();
    stream.flush();
}

}  // namespace

std::string MeshGltfWriter::DisplayName(std::string_view extension) const {
    // The length test makes this an exact match, so a longer text that merely ends in .glb counts
    // as glTF.
    return EndsWithIgnoringCase(extension, ".glb") && extension.size() == 4 ? "GLB" : "glTF";
}

bool MeshGltfWriter::IsBinaryPath(std::string_view filePath, bool binary) {
    // The extension outranks the flag: model.glb is binary even without it, model.gltf stays JSON
    // even with it, and only other names follow it.
    return EndsWithIgnoringCase(filePath, ".glb") || (binary && !EndsWithIgnoringCase(filePath, ".gltf"));
}

std::string MeshGltfWriter::Escape(std::string_view text) {
    std::string result;
    result.reserve(text.size() + 2);
    for (const char c : text) {
        switch (c) {
            case '\t':
                result += "\\t";
                break;
            case '\n':
                result += "\\n";
                break;
            case '\r':
                result += "\\r";
                break;
            case '"':
                result += "\\\"";
                break;
            case '\\':
                result += "\\\\";
                break;
            default:
                if (static_cast<unsigned char>(c) < 32) {
                    static const char hex[] = "0123456789abcdef";
                    result += "\\u00";
                    result += hex[(c >> 4) & 0xF];
                    result += hex[c & 0xF];
                } else {
                    result += c;
                }
        }
    }
    return result;
}

std::string MeshGltfWriter::EscapeUri(std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string result;
    for (const char c : text) {
        // Works byte by byte, so a multi-byte UTF-8 character becomes several escapes: a space
        // gives %20, and the bytes C3 A9 give %C3%A9.
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '_' ||
            b == '.' || b == '~') {
            result += c;
        } else {
            result += '%';
            result += hex[b >> 4];
            result += hex[b & 0xF];
        }
    }
    return result;
}

void MeshGltfWriter::WriteBinary(const scene::MeshScene& scene, std::ostream& stream, const MeshWriteOptions& options) {
    const GltfDocument document(scene, options);
    WriteGlb(document, stream);
}

void MeshGltfWriter::Write(const scene::MeshScene& scene, const std::string& filePath,
                           MeshWriteOptions& options) const {
    RequireFilePath(filePath);
    // Built before any file is opened, so a value that is not finite throws without touching the
    // disk.
    GltfDocument document(scene, options);
    if (IsBinaryPath(filePath, options.Binary)) {
        platform::AtomicFileStream file(filePath);
        WriteGlb(document, file.Stream());
        file.Commit();
        return;
    }
    if (document.BufferLength() > 0) {
        std::filesystem::path binPath = filePath;
        binPath.replace_extension(".bin");
        // Only the file name goes into the JSON, since a relative URI is resolved against the
        // location of the .gltf file.
        const std::string binName = binPath.filename().string();
        {
            // The buffer is committed before the JSON file is opened, so the JSON never appears
            // ahead of the data it refers to.
            platform::AtomicFileStream bin(binPath);
            detail::OutputBuffer out(bin.Stream());
            document.WriteBuffer(out);
            out.Flush();
            bin.Commit();
        }
        // The caller gets the plain file name, the JSON the encoded one: "part 1.bin" is referred
        // to as "part%201.bin".
        options.Companions.push_back(binName);
        document.SetUri(EscapeUri(binName));
        // The constructor composed the JSON without a uri, so it has to be composed again before
        // it is written.
        document.Compose(options);
    }
    platform::AtomicFileStream file(filePath);
    file.Stream().write(document.Json().data(), static_cast<std::streamsize>(document.Json().size()));
    file.Commit();
}

}  // namespace tessaly::exporting

#include "export/MeshObjWriter.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <unordered_map>

#include "common/Utf8.h"
#include "export/base/WriterPath.h"
#include "export/detail/PartMaterials.h"
#include "export/detail/WriterSupport.h"
#include "platform/AtomicFileStream.h"
#include "scene/MeshScene.h"

namespace tessaly::exporting {

namespace {

using scene::MeshMaterial;

void PutTriple(detail::OutputBuffer& out, const char* prefix, scene::Vector3 v) {
    out.Put(prefix);
    out.PutSingle(v.X);
    out.Put(' ');
    out.PutSingle(v.Y);
    out.Put(' ');
    out.PutSingle(v.Z);
    out.Put("\r\n");
}

}  // namespace

std::string MeshObjWriter::Header(const std::optional<MeshExportMetadata>& metadata) {
    std::string text;
    if (!metadata) return text;
    auto line = [&](const char* key, const std::optional<std::string>& value) {
        if (!detail::HasText(value)) return;
        text += "# ";
        text += key;
        text += ": ";
        text += detail::SingleLine(*value);
        text += "\r\n";
    };
    line("Title", metadata->Title);
    line("Author", metadata->Author);
    line("Subject", metadata->Subject);
    line("Keywords", metadata->Keywords);
    line("Creator", metadata->Creator);
    if (metadata->Created) line("Created", detail::RoundTripText(*metadata->Created));
    return text;
}

std::string MeshObjWriter::UniqueName(std::string_view name, std::string_view fallback, std::int64_t index,
                                      std::unordered_set<std::string>& used) {
    std::string base;
    std::size_t pos = 0;
    while (pos < name.size()) {
        const std::size_t start = pos;
        const char32_t c = common::utf8::Next(name, pos);
        if (common::utf8::IsWhiteSpace(c))
            base.push_back('_');
        else
            base.append(name.substr(start, pos - start));
    }
    if (base.empty()) base = std::string(fallback) + "_" + std::to_string(index);
    std::string result = base;
    for (std::int64_t counter = 1; used.contains(result); ++counter) result = base + "_" + std::to_string(counter);
    used.insert(result);
    return result;
}

float MeshObjWriter::Exponent(float roughness) {
    const float r = std::clamp(roughness, 0.01f, 1.0f);
    const float exponent = 2.0f / (r * r) - 2.0f;
    return std::clamp(exponent, 0.0f, 1000.0f);
}

void MeshObjWriter::Write(const scene::MeshScene& scene, const std::string& filePath, MeshWriteOptions& options) const {
    RequireFilePath(filePath);
    const std::string header = Header(options.Metadata);

    // Materials by first use, each with its unique name: a geometry's own, else its part colour's.
    detail::PartMaterials partMaterials;
    std::unordered_map<const MeshMaterial*, std::string> materialNames;
    std::vector<const MeshMaterial*> materials;
    std::unordered_set<std::string> usedMaterialNames;
    for (const auto& node : scene.Nodes()) {
        if (!detail::IsTriangleNode(node)) continue;
        const MeshMaterial* material = &partMaterials.Of(*node.Geometry);
        if (materialNames.contains(material)) continue;
        materialNames.emplace(material, UniqueName(material->Name, "material",
                                                   static_cast<std::int64_t>(materials.size()), usedMaterialNames));
        materials.push_back(material);
    }

    // The library and the model are both complete on disk before either replaces a file, so that
    // a failed export leaves the older pair as it was.
    std::filesystem::path mtlPath = filePath;
    mtlPath.replace_extension(".mtl");
    const std::string mtlName = mtlPath.filename().string();
    std::optional<platform::AtomicFileStream> mtl;
    if (!materials.empty()) {
        mtl.emplace(mtlPath);
        detail::OutputBuffer out(mtl->Stream());
        out.Put(header);
        for (const MeshMaterial* material : materials) {
            const auto& c = material->BaseColor;
            // A material of the scene model has no metallic or roughness factor: dielectric, rough.
            out.Put("newmtl ");
            out.Put(materialNames[material]);
            out.Put("\r\n");
            PutTriple(out, "Kd ", {c.X, c.Y, c.Z});
            out.Put("Ks 1 1 1\r\nNs ");
            out.PutSingle(Exponent(1.0f));
            out.Put("\r\nd ");
            out.PutSingle(c.W);
            out.Put("\r\nillum 2\r\n\r\n");
        }
        out.Flush();
    }

    platform::AtomicFileStream file(filePath);
    detail::OutputBuffer out(file.Stream());
    out.Put(header);
    if (!materials.empty()) {
        out.Put("mtllib ");
        out.Put(mtlName);
        out.Put("\r\n");
    }
    std::int64_t vertexBase = 1, textureBase = 1, normalBase = 1, groups = 0;
    std::unordered_set<std::string> usedGroupNames;
    for (const auto& node : scene.Nodes()) {
        if (!detail::IsTriangleNode(node)) continue;
        const auto& g = *node.Geometry;
        out.Put("g ");
        out.Put(UniqueName(node.Name, "object", groups++, usedGroupNames));
        out.Put("\r\n");
        out.Put("usemtl ");
        out.Put(materialNames[&partMaterials.Of(g)]);
        out.Put("\r\n");
        for (const auto& p : g.Positions) {
            PutTriple(out, "v ", node.Transform.TransformPoint(p));
            out.FlushIfFull();
        }
        // Corner terms can only name texture coordinates and normals that exist for every vertex.
        const bool hasTexture = !g.TextureCoordinates.empty() && g.TextureCoordinates.size() >= g.Positions.size();
        const bool hasNormals = !g.Normals.empty() && g.Normals.size() >= g.Positions.size();
        if (hasTexture) {
            for (const auto& t : g.TextureCoordinates) {
                out.Put("vt ");
                out.PutSingle(t.X);
                out.Put(' ');
                out.PutSingle(1.0f - t.Y);
                out.Put("\r\n");
                out.FlushIfFull();
            }
        }
        if (hasNormals) {
            for (const auto& n : g.Normals) {
                PutTriple(out, "vn ", node.Transform.TransformVector(n));
                out.FlushIfFull();
            }
        }
        const bool mirrored = detail::IsMirrored(node);
        for (const auto& corners : g.EnumerateTriangles()) {
            const auto t = detail::Oriented(corners, mirrored);
            out.Put('f');
            for (const std::int32_t i : {t.A, t.B, t.C}) {
                out.Put(' ');
                out.PutInteger(vertexBase + i);
                if (hasTexture || hasNormals) {
                    out.Put('/');
                    if (hasTexture) out.PutInteger(textureBase + i);
                    if (hasNormals) {
                        out.Put('/');
                        out.PutInteger(normalBase + i);
                    }
                }
            }
            out.Put("\r\n");
            out.FlushIfFull();
        }
        vertexBase += static_cast<std::int64_t>(g.Positions.size());
        if (hasTexture) textureBase += static_cast<std::int64_t>(g.TextureCoordinates.size());
        if (hasNormals) normalBase += static_cast<std::int64_t>(g.Normals.size());
    }
    out.Flush();
    if (mtl) mtl->Prepare();
    file.Commit();
    if (mtl) {
        mtl->Commit();
        options.Companions.push_back(mtlName);
    }
}

}  // namespace tessaly::exporting

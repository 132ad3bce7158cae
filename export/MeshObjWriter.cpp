/*
 * Writes the triangle nodes of a scene as OBJ groups, with a material library beside the model.
 * ObjMaterials first walks the scene and gives each material a unique name; the library and the
 * usemtl lines both take their names from it, so they agree. WriteGroup then writes one node at a
 * time and moves the shared ObjBases forward, because OBJ numbers its elements across the whole
 * file. Groups must therefore be written one after another with the same bases.
 */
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
#include "scene/model/MeshScene.h"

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

// Materials by first use, each with its unique name: a geometry's own, else its part colour's.
struct ObjMaterials {
    // Has to visit the same nodes as Write, since NameOf expects each geometry's material to be
    // registered. A scene without triangle nodes leaves List empty, and then no library is
    // written.
    explicit ObjMaterials(const scene::MeshScene& scene) {
        std::unordered_set<std::string> usedNames;
        for (const auto& node : scene.Nodes()) {
            if (!detail::IsTriangleNode(node)) continue;
            const MeshMaterial* material = &PartMaterials.Of(*node.Geometry);
            if (Names.contains(material)) continue;
            // The size of List before the append numbers a material without a name, so a nameless
            // first one becomes material_0.
            Names.emplace(material, MeshObjWriter::UniqueName(material->Name, "material",
                                                              static_cast<std::int64_t>(List.size()), usedNames));
            List.push_back(material);
        }
    }
    const std::string& NameOf(const scene::MeshGeometry& g) { return Names[&PartMaterials.Of(g)]; }

    detail::PartMaterials PartMaterials;
    // Keyed by address: two material objects with equal contents get two entries and two names.
    std::unordered_map<const MeshMaterial*, std::string> Names;
    std::vector<const MeshMaterial*> List;
};

void WriteLibrary(std::ostream& stream, const std::string& header, ObjMaterials& materials) {
    detail::OutputBuffer out(stream);
    out.Put(header);
    for (const MeshMaterial* material : materials.List) {
        const auto& c = material->BaseColor;
        // A material of the scene model has no metallic or roughness factor: dielectric, rough.
        out.Put("newmtl ");
        out.Put(materials.Names[material]);
        out.Put("\r\n");
        PutTriple(out, "Kd ", {c.X, c.Y, c.Z});
        out.Put("Ks 1 1 1\r\nNs ");
        // Roughness 1 gives exponent 0, the broadest highlight.
        out.PutSingle(MeshObjWriter::Exponent(1.0f));
        out.Put("\r\nd ");
        out.PutSingle(c.W);
        out.Put("\r\nillum 2\r\n\r\n");
    }
    out.Flush();
}

// The numbers of the first vertex, texture coordinate and normal of the next group; the file
// counts them from 1 over all groups.
struct ObjBases {
    // If the first group has 8 vertices and no texture coordinates, the second starts with Vertex
    // 9 while Texture is still 1.
    std::int64_t Vertex = 1, Texture = 1, Normal = 1;
};

// A face's corner terms: vertex, and texture coordinate and normal where the group has them.
void PutFaces(detail::OutputBuffer& out, const scene::MeshNode& node, bool hasTexture, bool hasNormals,
              const ObjBases& bases) {
    // The vertices are written already transformed, and a mirroring transform reverses the
    // winding, so the corner order is adjusted to keep the faces pointing outwards.
    const bool mirrored = detail::IsMirrored(node);
    for (const auto& corners : node.Geometry->EnumerateTriangles()) {
        const auto t = detail::Oriented(corners, mirrored);
        out.Put('f');
        for (const std::int32_t i : {t.A, t.B, t.C}) {
            out.Put(' ');
            // Corner indices count from 0 within the geometry and the base is the number of its
            // first vertex, so index 0 in a group with base 9 is written as 9.
            out.PutInteger(bases.Vertex + i);
            if (hasTexture || hasNormals) {
                // The empty place between the slashes is kept when only normals exist. Vertex 5 is
                // written as 5, 5/5, 5//5 or 5/5/5, depending on what the group has, as long as
                // the three bases are equal.
                out.Put('/');
                if (hasTexture) out.PutInteger(bases.Texture + i);
                if (hasNormals) {
                    out.Put('/');
                    out.PutInteger(bases.Normal + i);
                }
            }
        }
        out.Put("\r\n");
        out.FlushIfFull();
    }
}

// One node as a group: its vertices in world space, texture coordinates, normals and faces.
void WriteGroup(detail::OutputBuffer& out, const scene::MeshNode& node, const std::string& name,
                const std::string& material, ObjBases& bases) {
    const auto& g = *node.Geometry;
    out.Put("g ");
    out.Put(name);
    out.Put("\r\n");
    out.Put("usemtl ");
    out.Put(material);
    out.Put("\r\n");
    for (const auto& p : g.Positions) {
        // OBJ has no node transforms, so the transform is applied to the points themselves.
        PutTriple(out, "v ", node.Transform.TransformPoint(p));
        out.FlushIfFull();
    }
    // Corner terms can only name texture coordinates and normals that exist for every vertex.
    const bool hasTexture = !g.TextureCoordinates.empty() && g.TextureCoordinates.size() >= g.Positions.size();
    // Extra entries do no harm, because the faces refer to them by vertex index. A shorter list
    // would leave corners pointing at missing lines, so it is dropped.
    const bool hasNormals = !g.Normals.empty() && g.Normals.size() >= g.Positions.size();
    if (hasTexture) {
        for (const auto& t : g.TextureCoordinates) {
            out.Put("vt ");
            out.PutSingle(t.X);
            out.Put(' ');
            // OBJ counts the vertical texture coordinate from the bottom, hence the flip: 0.25
            // becomes 0.75.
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
    PutFaces(out, node, hasTexture, hasNormals, bases);
    // Advanced only after the faces, which still need this group's first numbers. The texture and
    // normal bases move only when their lines were written, and by the number of lines, which may
    // exceed the vertex count.
    bases.Vertex += static_cast<std::int64_t>(g.Positions.size());
    if (hasTexture) bases.Texture += static_cast<std::int64_t>(g.TextureCoordinates.size());
    if (hasNormals) bases.Normal += static_cast<std::int64_t>(g.Normals.size());
}

}  // namespace

// Comment lines for the top of both the model and the library; empty without metadata.
std::string MeshObjWriter::Header(const std::optional<MeshExportMetadata>& metadata) {
    std::string text;
    if (!metadata) return text;
    auto line = [&](const char* key, const std::optional<std::string>& value) {
        if (!detail::HasText(value)) return;
        text += "# ";
        text += key;
        text += ": ";
        // A line break inside a value would end the comment and leave the rest to be read as an
        // OBJ statement.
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

// Returns a name not yet in used and records it there. White space becomes underscores because OBJ
// separates names by it. Three nodes named "Big Bolt" give Big_Bolt, Big_Bolt_1 and Big_Bolt_2.
std::string MeshObjWriter::UniqueName(std::string_view name, std::string_view fallback, std::int64_t index,
                                      std::unordered_set<std::string>& used) {
    std::string base;
    std::size_t pos = 0;
    while (pos < name.size()) {
        const std::size_t start = pos;
        // Next moves pos past one character, and the bytes between start and pos are then copied
        // as they stand.
        const char32_t c = common::utf8::Next(name, pos);
        if (common::utf8::IsWhiteSpace(c))
            base.push_back('_');
        else
            base.append(name.substr(start, pos - start));
    }
    // Only an empty name takes the fallback; a name of two spaces becomes two underscores.
    if (base.empty()) base = std::string(fallback) + "_" + std::to_string(index);
    std::string result = base;
    // A suffixed name may itself be taken by an earlier item, so the counter runs on until the
    // result is free.
    for (std::int64_t counter = 1; used.contains(result); ++counter) result = base + "_" + std::to_string(counter);
    used.insert(result);
    return result;
}

// Maps roughness to a specular exponent by 2 / r² - 2: 1 gives 0, and 0.5 gives 6. The lower bound
// of 0.01 prevents a division by zero; its result of about 19998 is then cut to 1000.
float MeshObjWriter::Exponent(float roughness) {
    const float r = std::clamp(roughness, 0.01f, 1.0f);
    const float exponent = 2.0f / (r * r) - 2.0f;
    return std::clamp(exponent, 0.0f, 1000.0f);
}

void MeshObjWriter::Write(const scene::MeshScene& scene, const std::string& filePath, MeshWriteOptions& options) const {
    RequireFilePath(filePath);
    const std::string header = Header(options.Metadata);
    ObjMaterials materials(scene);

    // The library and the model are both complete on disk before either replaces a file, so that
    // a failed export leaves the older pair as it was.
    std::filesystem::path mtlPath = filePath;
    mtlPath.replace_extension(".mtl");
    const std::string mtlName = mtlPath.filename().string();
    // Declared outside the block so that the library stays pending until the model has been
    // written as well.
    std::optional<platform::AtomicFileStream> mtl;
    if (!materials.List.empty()) {
        mtl.emplace(mtlPath);
        WriteLibrary(mtl->Stream(), header, materials);
    }

    platform::AtomicFileStream file(filePath);
    detail::OutputBuffer out(file.Stream());
    out.Put(header);
    if (!materials.List.empty()) {
        out.Put("mtllib ");
        out.Put(mtlName);
        out.Put("\r\n");
    }
    ObjBases bases;
    std::int64_t groups = 0;
    std::unordered_set<std::string> usedGroupNames;
    for (const auto& node : scene.Nodes()) {
        if (!detail::IsTriangleNode(node)) continue;
        // The counter advances for every group, named or not, so a nameless third group is called
        // object_2.
        const std::string name = UniqueName(node.Name, "object", groups++, usedGroupNames);
        WriteGroup(out, node, name, materials.NameOf(*node.Geometry), bases);
    }
    out.Flush();
    // Must come before the model's commit: the library is finished here but does not replace the
    // older file yet.
    if (mtl) mtl->Prepare();
    file.Commit();
    if (mtl) {
        mtl->Commit();
        // Reported only after the commit, so the caller is not told of a library that did not
        // appear.
        options.Companions.push_back(mtlName);
    }
}

}  // namespace tessaly::exporting

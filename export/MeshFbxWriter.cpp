/*
 * Writes a scene as an FBX 7.4 text document in which geometries, models and materials are linked
 * by number. FbxObjects first gathers nodes and materials, because the definitions state their
 * counts ahead of the objects. Objects and Connections each work out node identifiers from the
 * position in the node list, so both must keep the same formula. Text runs through the buffer in
 * FbxText, which has to be flushed before the stream once the last section is written.
 */
#include "export/MeshFbxWriter.h"

#include <unordered_map>

#include "export/MeshObjWriter.h"
#include "export/base/WriterPath.h"
#include "export/detail/PartMaterials.h"
#include "export/detail/WriterSupport.h"
#include "platform/AtomicFileStream.h"
#include "scene/model/MeshScene.h"

namespace tessaly::exporting {

namespace {

// Node k takes FirstId + 2k for its geometry and the next number for its model. With three nodes
// these run from 1000000 to 1000005, and the materials start at 1000006. Identifier 0 must stay
// free, as Connections uses it for the root.
constexpr std::int64_t FirstId = 1'000'000;

// Buffered output shared by the section functions. Line only appends, while List also calls
// FlushIfFull after each item, so that long arrays need not gather in memory.
class FbxText {
public:
    explicit FbxText(std::ostream& stream) : out_(stream) {}
    detail::OutputBuffer& Out() { return out_; }
    // A whole line: tabs, text, CR LF.
    void Line(int tabs, std::string_view text) {
        for (int i = 0; i < tabs; ++i) out_.Put('\t');
        out_.Put(text);
        out_.Put("\r\n");
    }
    // "a: " and the numbers joined by ",".
    template <class Range, class Put>
    void List(int tabs, const Range& items, Put put) {
        for (int i = 0; i < tabs; ++i) out_.Put('\t');
        out_.Put("a: ");
        bool first = true;
        for (const auto& item : items) {
            // The callback may take the flag by reference and let Number clear it, or take it by
            // value and write its own commas. The assignment below serves the second kind.
            put(item, first);
            first = false;
            out_.FlushIfFull();
        }
        out_.Put("\r\n");
    }
    // The comma goes ahead of the number, so none trails the list. The caller's flag is cleared
    // here because one item can hold several numbers, such as the three of a point.
    void Number(float value, bool& first) {
        if (!first) out_.Put(',');
        first = false;
        detail::AppendRoundedSix(out_.Text(), value);
    }

private:
    detail::OutputBuffer out_;
};

std::string Quoted(std::string_view text) {
    // Appended, not "\"" + temporary, on which GCC 12 warns of an overlap that cannot happen.
    std::string quoted = "\"";
    // Escape turns inner quotes into apostrophes, so the text cannot close the string early.
    quoted.append(MeshFbxWriter::Escape(text)).append("\"");
    return quoted;
}

std::string Optional(const std::optional<MeshExportMetadata>& metadata,
                     std::optional<std::string> MeshExportMetadata::*field) {
    // Absent metadata and an absent field both give a bare pair of quotes, so the key is still
    // followed by a value.
    if (!metadata || !((*metadata).*field)) return "\"\"";
    return Quoted(*((*metadata).*field));
}

// The nodes written and their materials (a geometry's own, else its part colour's); the
// materials take the identifiers after the nodes', in order of first use.
struct FbxObjects {
    // Keeps pointers into the scene, which must outlive this object. The nodes are collected
    // before any material, since the first material identifier depends on their count.
    explicit FbxObjects(const scene::MeshScene& scene) {
        for (const auto& node : scene.Nodes())
            if (detail::IsWrittenNode(node)) Nodes.push_back(&node);
        const auto nodeCount = static_cast<std::int64_t>(Nodes.size());
        for (const auto* node : Nodes) {
            const auto* material = &PartMaterials.Of(*node->Geometry);
            // Materials are told apart by address, not content: geometries sharing one material
            // object share an entry, while two equal objects get one each.
            if (!MaterialIds.contains(material)) {
                // The list size before the push is the material's offset: with three nodes the
                // second material gets 1000000 + 6 + 1 = 1000007.
                MaterialIds.emplace(material, FirstId + 2 * nodeCount + static_cast<std::int64_t>(Materials.size()));
                Materials.push_back(material);
            }
        }
    }
    std::int64_t NodeCount() const { return static_cast<std::int64_t>(Nodes.size()); }
    std::int64_t MaterialCount() const { return static_cast<std::int64_t>(Materials.size()); }
    // Meant for nodes taken from Nodes, whose materials the constructor has entered. The lookup
    // with operator[] is also why this method, and the reference passed to Connections, are not
    // const.
    std::int64_t MaterialIdOf(const scene::MeshNode& node) { return MaterialIds[&PartMaterials.Of(*node.Geometry)]; }

    std::vector<const scene::MeshNode*> Nodes;
    detail::PartMaterials PartMaterials;
    std::unordered_map<const scene::MeshMaterial*, std::int64_t> MaterialIds;
    // Keeps the order of first use, which the unordered map does not, so that the output order is
    // stable.
    std::vector<const scene::MeshMaterial*> Materials;
};

void HeaderExtension(FbxText& fbx, const std::optional<MeshExportMetadata>& metadata) {
    fbx.Line(0, "; FBX 7.4.0 project file");
    fbx.Line(0, "");
    fbx.Line(0, "FBXHeaderExtension:  {");
    fbx.Line(1, "FBXHeaderVersion: 1003");
    fbx.Line(1, "FBXVersion: 7400");
    fbx.Line(1, "Creator: " + Optional(metadata, &MeshExportMetadata::Creator));
    fbx.Line(1, "SceneInfo: \"SceneInfo::GlobalInfo\", \"UserData\" {");
    fbx.Line(2, "Type: \"UserData\"");
    fbx.Line(2, "Version: 100");
    fbx.Line(2, "MetaData:  {");
    fbx.Line(3, "Version: 100");
    fbx.Line(3, "Title: " + Optional(metadata, &MeshExportMetadata::Title));
    fbx.Line(3, "Subject: " + Optional(metadata, &MeshExportMetadata::Subject));
    fbx.Line(3, "Author: " + Optional(metadata, &MeshExportMetadata::Author));
    fbx.Line(3, "Keywords: " + Optional(metadata, &MeshExportMetadata::Keywords));
    fbx.Line(3, "Revision: \"\"");
    // The producer is written under the Comment key.
    fbx.Line(3, "Comment: " + Optional(metadata, &MeshExportMetadata::Producer));
    fbx.Line(2, "}");
    fbx.Line(1, "}");
    fbx.Line(0, "}");
    fbx.Line(0, "");
}

void GlobalSettings(FbxText& fbx) {
    fbx.Line(0, "GlobalSettings:  {");
    fbx.Line(1, "Version: 1000");
    fbx.Line(1, "Properties70:  {");
    // Axes are numbered 0 for X, 1 for Y and 2 for Z, so these lines declare Y up and Z to the
    // front. They are constants and do not look at the scene.
    fbx.Line(2, "P: \"UpAxis\", \"int\", \"Integer\", \"\",1");
    fbx.Line(2, "P: \"UpAxisSign\", \"int\", \"Integer\", \"\",1");
    fbx.Line(2, "P: \"FrontAxis\", \"int\", \"Integer\", \"\",2");
    fbx.Line(2, "P: \"FrontAxisSign\", \"int\", \"Integer\", \"\",1");
    fbx.Line(2, "P: \"CoordAxis\", \"int\", \"Integer\", \"\",0");
    fbx.Line(2, "P: \"CoordAxisSign\", \"int\", \"Integer\", \"\",1");
    // FBX counts this factor in centimetres, so 0.1 makes one file unit a millimetre. A coordinate
    // of 25 is written as 25 and means 2.5 cm.
    fbx.Line(2, "P: \"UnitScaleFactor\", \"double\", \"Number\", \"\",0.1");
    fbx.Line(1, "}");
    fbx.Line(0, "}");
    fbx.Line(0, "");
}

void Definitions(FbxText& fbx, std::int64_t nodeCount, std::int64_t materialCount) {
    fbx.Line(0, "Definitions:  {");
    fbx.Line(1, "Version: 100");
    // One geometry and one model per node plus the materials: two nodes sharing a material give 5.
    // The counts must match what Objects writes.
    fbx.Line(1, "Count: " + std::to_string(2 * nodeCount + materialCount));
    auto objectType = [&](const char* type, std::int64_t count) {
        fbx.Line(1, std::string("ObjectType: \"") + type + "\" {");
        fbx.Line(2, "Count: " + std::to_string(count));
        fbx.Line(1, "}");
    };
    // A type without objects is left out rather than listed with a count of 0.
    if (nodeCount > 0) {
        objectType("Geometry", nodeCount);
        objectType("Model", nodeCount);
    }
    if (materialCount > 0) objectType("Material", materialCount);
    fbx.Line(0, "}");
    fbx.Line(0, "");
}

// Vertices in world space and the triangles, the last corner of each as -(index + 1).
void VerticesAndPolygons(FbxText& fbx, const scene::MeshNode& node) {
    const auto& g = *node.Geometry;
    auto& out = fbx.Out();
    // The number after the star counts single values, not points: four vertices give *12.
    fbx.Line(2, "Vertices: *" + std::to_string(3 * g.Positions.size()) + " {");
    fbx.List(3, g.Positions, [&](const scene::Vector3& p, bool& first) {
        // The node's transform is applied to the vertices here, and ModelObject therefore writes
        // none. Writing it there as well would apply it twice.
        const scene::Vector3 w = node.Transform.TransformPoint(p);
        fbx.Number(w.X, first);
        fbx.Number(w.Y, first);
        fbx.Number(w.Z, first);
    });
    fbx.Line(2, "}");
    // The array length precedes the list, so the triangles are counted first. The count must equal
    // the number that EnumerateTriangles yields below.
    const std::int64_t triangles = detail::CountTriangles(g);
    // A mirroring transform reverses the winding of triangles once it is applied to their
    // vertices, so Oriented is told about it.
    const bool mirrored = detail::IsMirrored(node);
    fbx.Line(2, "PolygonVertexIndex: *" + std::to_string(3 * triangles) + " {");
    fbx.List(3, g.EnumerateTriangles(), [&](const scene::MeshTriangleCorners& corners, bool first) {
        const auto t = detail::Oriented(corners, mirrored);
        if (!first) out.Put(',');
        out.PutInteger(t.A);
        out.Put(',');
        out.PutInteger(t.B);
        out.Put(',');
        // A negative index marks the end of a polygon, and the shift by 1 lets index 0 be marked
        // too: the corners (4, 7, 0) are written as 4,7,-1.
        out.PutInteger(-static_cast<std::int64_t>(t.C) - 1);
    });
    fbx.Line(2, "}");
}

void NormalLayer(FbxText& fbx, const scene::MeshNode& node) {
    const auto& normals = node.Geometry->Normals;
    fbx.Line(2, "LayerElementNormal: 0 {");
    fbx.Line(3, "Version: 101");
    fbx.Line(3, "Name: \"\"");
    // Entry i belongs to vertex i, with no index array. This holds only because GeometryObject
    // asks for as many normals as positions.
    fbx.Line(3, "MappingInformationType: \"ByVertice\"");
    fbx.Line(3, "ReferenceInformationType: \"Direct\"");
    fbx.Line(3, "Normals: *" + std::to_string(3 * normals.size()) + " {");
    fbx.List(4, normals, [&](const scene::Vector3& n, bool& first) {
        // The vertices were written in world space, so the normals have to pass through the node's
        // transform as well.
        const scene::Vector3 w = node.Transform.TransformVector(n);
        fbx.Number(w.X, first);
        fbx.Number(w.Y, first);
        fbx.Number(w.Z, first);
    });
    fbx.Line(3, "}");
    fbx.Line(2, "}");
}

void UvLayer(FbxText& fbx, const scene::MeshGeometry& g) {
    fbx.Line(2, "LayerElementUV: 0 {");
    fbx.Line(3, "Version: 101");
    fbx.Line(3, "Name: \"UVMap\"");
    fbx.Line(3, "MappingInformationType: \"ByVertice\"");
    fbx.Line(3, "ReferenceInformationType: \"Direct\"");
    fbx.Line(3, "UV: *" + std::to_string(2 * g.TextureCoordinates.size()) + " {");
    fbx.List(4, g.TextureCoordinates, [&](const scene::Vector2& t, bool& first) {
        fbx.Number(t.X, first);
        // V is flipped, so 0.25 is written as 0.75; U stays as it is.
        fbx.Number(1.0f - t.Y, first);
    });
    fbx.Line(3, "}");
    fbx.Line(2, "}");
}

void MaterialLayer(FbxText& fbx) {
    fbx.Line(2, "LayerElementMaterial: 0 {");
    fbx.Line(3, "Version: 101");
    fbx.Line(3, "Name: \"\"");
    fbx.Line(3, "MappingInformationType: \"AllSame\"");
    fbx.Line(3, "ReferenceInformationType: \"IndexToDirect\"");
    fbx.Line(3, "Materials: *1 {");
    // One entry covers the whole mesh. Index 0 means the first material connected to the model,
    // and Connections attaches exactly one.
    fbx.Line(4, "a: 0");
    fbx.Line(3, "}");
    fbx.Line(2, "}");
}

// The layer that lists the layer elements written.
void Layer(FbxText& fbx, bool hasNormals, bool hasTexture) {
    // The flags must be those that decided which layers GeometryObject wrote, or this list would
    // name a missing element. The material element is unconditional because MaterialLayer is too.
    fbx.Line(2, "Layer: 0 {");
    fbx.Line(3, "Version: 100");
    auto element = [&](const char* type) {
        fbx.Line(3, "LayerElement:  {");
        fbx.Line(4, std::string("Type: \"") + type + "\"");
        fbx.Line(4, "TypedIndex: 0");
        fbx.Line(3, "}");
    };
    if (hasNormals) element("LayerElementNormal");
    if (hasTexture) element("LayerElementUV");
    element("LayerElementMaterial");
    fbx.Line(2, "}");
}

void GeometryObject(FbxText& fbx, const scene::MeshNode& node, std::int64_t id, const std::string& name) {
    const auto& g = *node.Geometry;
    // Normals and texture coordinates are used only when there is one per position. An array of
    // another length is dropped as a whole, and the mesh is written without that layer.
    const bool hasNormals = !g.Normals.empty() && g.Normals.size() == g.Positions.size();
    const bool hasTexture = !g.TextureCoordinates.empty() && g.TextureCoordinates.size() == g.Positions.size();
    fbx.Line(1, "Geometry: " + std::to_string(id) + ", \"Geometry::" + name + "\", \"Mesh\" {");
    VerticesAndPolygons(fbx, node);
    fbx.Line(2, "GeometryVersion: 124");
    if (hasNormals) NormalLayer(fbx, node);
    if (hasTexture) UvLayer(fbx, g);
    MaterialLayer(fbx);
    Layer(fbx, hasNormals, hasTexture);
    fbx.Line(1, "}");
}

// Holds no vertices and no placement of its own; the mesh reaches it through the geometry link in
// Connections.
void ModelObject(FbxText& fbx, std::int64_t id, const std::string& name) {
    fbx.Line(1, "Model: " + std::to_string(id) + ", \"Model::" + name + "\", \"Mesh\" {");
    fbx.Line(2, "Version: 232");
    fbx.Line(2, "Properties70:  {");
    fbx.Line(3, "P: \"DefaultAttributeIndex\", \"int\", \"Integer\", \"\",0");
    fbx.Line(2, "}");
    fbx.Line(2, "Shading: T");
    fbx.Line(2, "Culling: \"CullingOff\"");
    fbx.Line(1, "}");
}

void MaterialObject(FbxText& fbx, const scene::MeshMaterial& material, std::int64_t id) {
    const auto& c = material.BaseColor;
    std::string color;
    // Each channel brings its own leading comma, because the text is appended directly to the
    // property's last flag. Alpha is kept apart and becomes the opacity.
    for (float v : {c.X, c.Y, c.Z}) {
        color += ',';
        detail::AppendRoundedSix(color, v);
    }
    std::string alpha;
    detail::AppendRoundedSix(alpha, c.W);
    // Unnamed materials all share one fallback name. That is enough, since links go by identifier
    // and not by name.
    fbx.Line(1, "Material: " + std::to_string(id) + ", \"Material::" +
                    MeshFbxWriter::Escape(material.Name.empty() ? std::string_view("material")
                                                                : std::string_view(material.Name)) +
                    "\", \"\" {");
    fbx.Line(2, "Version: 102");
    fbx.Line(2, "ShadingModel: \"phong\"");
    fbx.Line(2, "MultiLayer: 0");
    fbx.Line(2, "Properties70:  {");
    fbx.Line(3, "P: \"DiffuseColor\", \"Color\", \"\", \"A\"" + color);
    fbx.Line(3, "P: \"DiffuseFactor\", \"Number\", \"\", \"A\",1");
    // The scene's materials carry no roughness: fully rough, no reflection.
    std::string shininess;
    detail::AppendSingle(shininess, MeshObjWriter::Exponent(1.0f));
    fbx.Line(3, "P: \"ShininessExponent\", \"Number\", \"\", \"A\"," + shininess);
    fbx.Line(3, "P: \"ReflectionFactor\", \"Number\", \"\", \"A\",0");
    fbx.Line(3, "P: \"Opacity\", \"Number\", \"\", \"A\"," + alpha);
    fbx.Line(2, "}");
    fbx.Line(1, "}");
}

// A geometry and a model per node, then the materials.
void Objects(FbxText& fbx, const FbxObjects& objects) {
    fbx.Line(0, "Objects:  {");
    for (std::int64_t k = 0; k < objects.NodeCount(); ++k) {
        const auto& node = *objects.Nodes[static_cast<std::size_t>(k)];
        const std::string name =
            MeshFbxWriter::Escape(node.Name.empty() ? std::string_view("mesh") : std::string_view(node.Name));
        // Must match the numbers in Connections: for k = 1 the geometry is 1000002 and the model
        // 1000003.
        const std::int64_t geometryId = FirstId + 2 * k;
        GeometryObject(fbx, node, geometryId, name);
        ModelObject(fbx, geometryId + 1, name);
    }
    // Written after the nodes, each material once, however many nodes use it.
    for (const auto* material : objects.Materials) MaterialObject(fbx, *material, objects.MaterialIds.at(material));
    fbx.Line(0, "}");
    fbx.Line(0, "");
}

// Each model to the root, its geometry and its material to the model.
void Connections(FbxText& fbx, FbxObjects& objects) {
    auto& out = fbx.Out();
    fbx.Line(0, "Connections:  {");
    auto connect = [&](std::int64_t child, std::int64_t parent) {
        out.Put("\tC: \"OO\",");
        out.PutInteger(child);
        out.Put(',');
        out.PutInteger(parent);
        out.Put('\n');
    };
    for (std::int64_t k = 0; k < objects.NodeCount(); ++k) {
        // For k = 1 this links model 1000003 to the root 0, then geometry 1000002 to that model.
        // The child comes first in each pair.
        connect(FirstId + 2 * k + 1, 0);
        connect(FirstId + 2 * k, FirstId + 2 * k + 1);
        // A material used by several nodes is linked once to each of their models.
        connect(objects.MaterialIdOf(*objects.Nodes[static_cast<std::size_t>(k)]), FirstId + 2 * k + 1);
    }
    fbx.Line(0, "}");
}

}  // namespace

std::string MeshFbxWriter::Escape(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            result.push_back('\'');
        } else if (c == '\r' || c == '\n') {
            // A CR LF pair is skipped as one break, so it leaves a single space; a lone CR or LF
            // also gives one.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            result.push_back(' ');
        } else {
            result.push_back(c);
        }
    }
    return result;
}

void MeshFbxWriter::Write(const scene::MeshScene& scene, const std::string& filePath, MeshWriteOptions& options) const {
    // Fails on a bad path before the file stream is opened.
    RequireFilePath(filePath);
    platform::AtomicFileStream file(filePath);
    Write(scene, file.Stream(), options);
    // Reached only if the writing above threw nothing, so an incomplete document is not committed.
    file.Commit();
}

void MeshFbxWriter::Write(const scene::MeshScene& scene, std::ostream& stream, const MeshWriteOptions& options) {
    FbxObjects objects(scene);
    FbxText fbx(stream);
    HeaderExtension(fbx, options.Metadata);
    GlobalSettings(fbx);
    Definitions(fbx, objects.NodeCount(), objects.MaterialCount());
    Objects(fbx, objects);
    Connections(fbx, objects);
    // The buffer must be emptied into the stream before the stream itself is flushed, or the end
    // of the document would stay behind.
    fbx.Out().Flush();
    stream.flush();
}

}  // namespace tessaly::exporting

/*
 * Turns a scene into a CAD document and hands it to the document writer. Build picks the version,
 * adds either polyface meshes node by node or one projected drawing, and then sets extents, view
 * and preview; both Export overloads pass its result on, and ExportSeparate runs Export for single
 * triangle nodes. Scale has to be applied to the meshes, the flat drawing and the view alike, or
 * the recorded extents no longer fit the geometry. Layer names are made unique through a set that
 * lives for one Build call.
 */
#include "export/MeshCadExporter.h"

#include <cmath>
#include <memory>
#include <vector>

#include "common/Utf8.h"
#include "export/MeshProjection.h"
#include "export/base/ExchangeMesh.h"
#include "export/base/WriterPath.h"
#include "export/cad/CadWriter.h"
#include "platform/AsciiText.h"
#include "platform/Exceptions.h"
#include "scene/model/MeshScene.h"

namespace tessaly::exporting {

using cad::CadColor;
using cad::CadDocument;
using cad::CadPoint2;
using cad::CadPoint3;
using cad::CadVersion;

namespace {

// Side of the square picture the projection works in. AddFlatView divides by it again, so it does
// not set the size of the drawing.
constexpr float kPictureSize = 2048;
constexpr double kInch = 25.4;

// Factor from scene millimetres to drawing units: in inches, 254 becomes 10. Build tests the same
// option for InsUnits, and the two must agree.
double Scale(const MeshCadOptions& options) {
    return options.Units == 1 ? 1.0 / kInch : 1.0;
}

cad::CadFormat Format(const MeshCadOptions& options) {
    switch (options.Format) {
        case 1:
            return cad::CadFormat::DxfBinary;
        case 2:
            return cad::CadFormat::Dwg;
        default:
            return cad::CadFormat::DxfText;
    }
}

// World units covered by the height of the flat drawing.
double FlatSize(const scene::Mesh3DCamera& camera) {
    // The field of view is in radians. A distance of 100 and an angle of 1.5708 give 2 * 100 *
    // tan(0.7854), about 200. A result of infinity or NaN becomes 0, which both callers take as
    // nothing to show.
    double size = 2.0 * camera.Distance * std::tan(static_cast<double>(camera.FieldOfView) / 2.0);
    return std::isfinite(size) ? size : 0.0;
}

// AddFlatView and SetView both take their camera from here, so that the extents belong to the
// picture drawn.
scene::Mesh3DCamera ViewCamera(const scene::MeshScene& scene, const MeshCadOptions& options) {
    return MeshCadExporter::FlatCamera(options.Camera ? *options.Camera : scene::Mesh3DCamera::ForScene(&scene));
}

void AddSummaryInfo(CadDocument& document, const MeshCadOptions& options) {
    if (!options.Metadata) return;
    const auto& metadata = *options.Metadata;
    auto& info = document.SummaryInfo;
    // Missing text fields become empty strings, while missing dates further down leave the
    // document's own values alone.
    info.Title = metadata.Title.value_or("");
    info.Subject = metadata.Subject.value_or("");
    info.Author = metadata.Author.value_or("");
    info.Keywords = metadata.Keywords.value_or("");
    if (metadata.Creator && !metadata.Creator->empty()) {
        info.Comments = *metadata.Creator;
        info.CustomProperties.push_back({"Creator", *metadata.Creator});
    }
    if (metadata.Producer && !metadata.Producer->empty())
        info.CustomProperties.push_back({"Producer", *metadata.Producer});
    if (metadata.Created) info.Created = *metadata.Created;
    if (metadata.Modified) info.Modified = *metadata.Modified;
}

// Fills polyface meshes of one layer from triangles, starting a new mesh before one would pass
// its vertex or face limit.
class PolyfaceBuilder {
public:
    // The numbering table gets one entry for each position of the node, so indices passed to Add
    // must lie below vertexCount.
    PolyfaceBuilder(CadDocument& document, std::int32_t layer, CadColor color, std::size_t vertexCount)
        : document_(document), layer_(layer), color_(color), numbers_(vertexCount, 0) {}

    void Add(std::int32_t a, std::int32_t b, std::int32_t c, const std::vector<ExchangePoint>& positions,
             double scale) {
        // A triangle can bring up to three new vertices, so room for three is required even if its
        // corners are already numbered. Testing before any corner is added keeps a triangle from
        // being spread over two meshes.
        if (!started_ || mapped_.size() + 3 > static_cast<std::size_t>(cad::CadPolyfaceMesh::MaxVertices) ||
            mesh_.Faces.size() >= static_cast<std::size_t>(cad::CadPolyfaceMesh::MaxFaces)) {
            Flush();
            started_ = true;
        }
        // Faces hold vertex numbers counted from 1, and 0 in fourth place means there is no fourth
        // corner. The triangles (5, 9, 2) and (2, 9, 4) become (1, 2, 3, 0) and (3, 2, 4, 0), with
        // four vertices stored.
        mesh_.Faces.push_back(
            {Corner(a, positions, scale), Corner(b, positions, scale), Corner(c, positions, scale), 0});
    }

    // Hands the current mesh to the document and starts an empty one. It must also be called after
    // the last Add, or the triangles still held here are lost.
    void Flush() {
        if (!mesh_.Faces.empty()) {
            mesh_.Layer = layer_;
            mesh_.Color = color_;
            document_.Add(std::move(mesh_));
        }
        mesh_ = {};
        // Clears just the entries this mesh used, which avoids a pass over all positions. Left as
        // they are, they would refer to vertices of the previous mesh.
        for (auto index : mapped_) numbers_[static_cast<std::size_t>(index)] = 0;
        mapped_.clear();
    }

private:
    // Copies the scaled point on its first use in the current mesh and reuses its number
    // afterwards. Vertices and mapped_ grow together, so the new size of mapped_ is the number of
    // the vertex just added.
    std::int16_t Corner(std::int32_t index, const std::vector<ExchangePoint>& positions, double scale) {
        auto& number = numbers_[static_cast<std::size_t>(index)];
        if (number == 0) {
            const auto& p = positions[static_cast<std::size_t>(index)];
            mesh_.Vertices.push_back({p.X * scale, p.Y * scale, p.Z * scale});
            mapped_.push_back(index);
            number = static_cast<std::int16_t>(mapped_.size());
        }
        return number;
    }

    CadDocument& document_;
    std::int32_t layer_;
    CadColor color_;
    std::vector<std::int16_t> numbers_;  // vertex number in the current mesh per position; 0 none
    std::vector<std::int32_t> mapped_;   // positions numbered in the current mesh
    cad::CadPolyfaceMesh mesh_;
    bool started_ = false;
};

void AddNode(CadDocument& document, const scene::MeshNode& node, const MeshCadOptions& options,
             std::set<std::string>& usedNames) {
    auto mesh = ExchangeMesh::OfNode(node);
    // A node that yields no mesh gets no layer and uses up no name.
    if (!mesh) return;
    mesh->RequireFinite();
    // The part's colour, as the mesh writers keep it.
    auto color = MeshCadExporter::EntityColor(*mesh->Color, options.Monochrome);
    auto layer = document.AddLayer(MeshCadExporter::UniqueName(MeshCadExporter::Sanitize(node.Name), usedNames), color);
    const auto& positions = *mesh->Positions;
    const auto& indices = *mesh->Indices;
    PolyfaceBuilder builder(document, layer, color, positions.size());
    const double scale = Scale(options);
    // One or two indices left over at the end do not make a triangle and are ignored.
    for (std::size_t i = 0; i + 2 < indices.size(); i += 3)
        builder.Add(indices[i], indices[i + 1], indices[i + 2], positions, scale);
    builder.Flush();
}

void AddFlatView(CadDocument& document, const scene::MeshScene& scene, const MeshCadOptions& options) {
    auto camera = ViewCamera(scene, options);
    const double size = FlatSize(camera);
    // Without a positive size the document gets neither the VIEW layer nor any entity.
    if (!(size > 0)) return;
    auto projection = MeshProjection::Project(&scene, &camera, kPictureSize, kPictureSize,
                                              options.Outline ? &*options.Outline : nullptr, false);
    // Picture units to drawing units. For a size of 100 in millimetres, k is 100 / 2048, and map
    // turns the picture corner (0, 0) into (0, 100) and (2048, 2048) into (100, 0), because Y is
    // flipped.
    const double k = size / kPictureSize * Scale(options);
    auto map = [k](scene::Vector2 p) { return CadPoint2{p.X * k, (kPictureSize - p.Y) * k}; };
    auto map3 = [&map](scene::Vector2 p) {
        auto q = map(p);
        return CadPoint3{q.X, q.Y, 0};
    };

    auto layer = document.AddLayer("VIEW", CadColor::FromIndex(CadColor::Foreground));
    auto addLine = [&](const MeshProjectedLine& line) {
        document.Add(cad::CadLine{layer, MeshCadExporter::EntityColor(line.Color, options.Monochrome), map3(line.A),
                                  map3(line.B)});
    };
    // Fills first and outlines last, as in the SVG and PDF drawings: a viewer draws in file
    // order, and outlines written before the fills would be hidden under them.
    for (const auto& shape : projection.Shapes()) {
        cad::CadHatch hatch;
        hatch.Layer = layer;
        hatch.Color = MeshCadExporter::EntityColor(shape.Color(), options.Monochrome);
        hatch.Seeds = {CadPoint2{0, 0}};
        for (const auto& loop : shape.Loops()) {
            if (loop.size() < 3) continue;  // encloses nothing
            auto& points = hatch.Loops.emplace_back();
            points.reserve(loop.size());
            for (const auto& p : loop) points.push_back(map(p));
        }
        // A shape whose loops were all too short leaves no empty hatch behind.
        if (!hatch.Loops.empty()) document.Add(std::move(hatch));
    }
    for (const auto& line : projection.Lines()) addLine(line);
    for (const auto& line : projection.EdgeLines()) addLine(line);
}

void SetView(CadDocument& document, const scene::MeshScene& scene, const MeshCadOptions& options) {
    const double scale = Scale(options);
    CadPoint3 min, max;
    if (options.Content == 1) {
        // The flat drawing is a square with one corner at the origin, the same square that map in
        // AddFlatView produces.
        const double d = FlatSize(ViewCamera(scene, options)) * scale;
        if (!(d > 0)) return;
        min = {0, 0, 0};
        max = {d, d, 0};
    } else {
        const auto& bounds = scene.Bounds();
        if (bounds.IsEmpty()) return;  // no extents rather than the empty box's huge corners
        // The exchange frame: (x, y, z) is written (x, -z, y).
        min = {bounds.Min.X * scale, -static_cast<double>(bounds.Max.Z) * scale, bounds.Min.Y * scale};
        // Negating Z swaps its ends: Z from 10 to 30 gives Y from -30 to -10, which is why Max.Z
        // goes into min and Min.Z into max.
        max = {bounds.Max.X * scale, -static_cast<double>(bounds.Min.Z) * scale, bounds.Max.Y * scale};
    }
    const double width = max.X - min.X, height = max.Y - min.Y;
    // A mesh scene that is flat in X or Y still records its extents here, although the return
    // below then skips the viewport.
    if (options.Content != 1) {
        document.Header.ExtMin = min;
        document.Header.ExtMax = max;
    }
    // A height of 0 would make the aspect ratio below a division by zero.
    if (!(width > 0) || !(height > 0)) return;
    document.Header.ExtMin = min;
    document.Header.ExtMax = max;
    if (auto* viewport = document.ActiveViewport()) {
        viewport->Center = {(min.X + max.X) / 2, (min.Y + max.Y) / 2};
        // Adds a tenth as a margin, so a height of 50 shows 55. The aspect ratio uses the plain
        // extents: 100 by 50 gives 2.
        viewport->ViewHeight = height * 1.1;
        viewport->AspectRatio = width / height;
    }
}

}  // namespace

// DWG skips AC1009 and AC1021, so there indices 0 and 1 give the same version, as do 3 and 4. A
// negative index ends in the default like one that is too large.
CadVersion MeshCadExporter::ResolveVersion(const MeshCadOptions& options) {
    const bool dwg = options.Format == 2;
    switch (options.VersionIndex) {
        case 0:
            return dwg ? CadVersion::AC1015 : CadVersion::AC1009;
        case 1:
            return CadVersion::AC1015;
        case 2:
            return CadVersion::AC1018;
        case 3:
            return dwg ? CadVersion::AC1024 : CadVersion::AC1021;
        case 4:
            return CadVersion::AC1024;
        case 5:
            return CadVersion::AC1027;
        default:
            return CadVersion::AC1032;
    }
}

CadColor MeshCadExporter::EntityColor(scene::Vector4 color, bool monochrome) {
    if (monochrome) return CadColor::FromIndex(CadColor::Foreground);
    auto byte = [](float channel) { return static_cast<std::uint8_t>(MeshProjection::Component(channel)); };
    return CadColor::FromRgb({byte(color.X), byte(color.Y), byte(color.Z)});
}

std::string MeshCadExporter::Sanitize(std::string_view name) {
    constexpr std::string_view kReserved = "<>/\\\":;?*|,=`";
    auto trimmed = common::utf8::TrimWhiteSpace(name);
    std::string result;
    result.reserve(trimmed.size());
    std::size_t pos = 0;
    while (pos < trimmed.size()) {
        char32_t c = common::utf8::Next(trimmed, pos);
        bool control = c <= 31 || (c >= 127 && c <= 159);
        // The comparison with 0x80 must come before the cast: U+013C cut down to one byte would be
        // 0x3C, the reserved "<", and the letter would be replaced.
        if (control || (c < 0x80 && kReserved.find(static_cast<char>(c)) != std::string_view::npos))
            result += '_';
        else
            common::utf8::Append(result, c);
    }
    // Replaced characters count as text, so ":" becomes "_", while a blank name ends here.
    if (common::utf8::TrimWhiteSpace(result).empty()) return "MODEL";
    return result;
}

std::string MeshCadExporter::UniqueName(const std::string& name, std::set<std::string>& used) {
    auto fold = [](std::string text) {
        for (auto& c : text) c = platform::ascii::ToUpper(c);
        return text;
    };
    std::string candidate = name;
    // The set holds upper-case forms: "wall" after "Wall" finds "WALL" taken and becomes "wall_1".
    // Suffixed names are tested too, so a later node really named "wall_1" becomes "wall_1_1".
    for (int n = 1; used.count(fold(candidate)) != 0; ++n) candidate = name + "_" + std::to_string(n);
    used.insert(fold(candidate));
    return candidate;
}

scene::Mesh3DCamera MeshCadExporter::FlatCamera(const scene::Mesh3DCamera& camera) {
    scene::Mesh3DCamera flat = camera;  // target, distance, angles, field of view, minimum eye distance
    // Distance and field of view stay as they were, since FlatSize still derives the picture
    // height from them.
    flat.Orthographic = true;
    return flat;
}

CadDocument MeshCadExporter::Build(const scene::MeshScene& scene, const MeshCadOptions& options) {
    CadDocument document(ResolveVersion(options));
    // 1 stands for inches and 4 for millimetres, in step with Scale.
    document.Header.InsUnits = options.Units == 1 ? 1 : 4;
    AddSummaryInfo(document, options);
    if (options.Content == 1) {
        AddFlatView(document, scene, options);
    } else {
        std::set<std::string> usedNames;
        for (const auto& node : scene.Nodes()) AddNode(document, node, options, usedNames);
    }
    SetView(document, scene, options);
    if (Format(options) == cad::CadFormat::Dwg && !options.Preview.empty())
        document.Preview = cad::CadPreview{cad::CadPreviewType::Png, {}, options.Preview};
    return document;
}

void MeshCadExporter::Export(const scene::MeshScene& scene, const MeshCadOptions& options,
                             const std::string& filePath) {
    // Checked before Build, so that a bad path fails before the scene is converted.
    RequireFilePath(filePath);
    cad::CadWriter::Write(Build(scene, options), Format(options), filePath);
}

void MeshCadExporter::Export(const scene::MeshScene& scene, const MeshCadOptions& options, std::ostream& stream) {
    cad::CadWriter::Write(Build(scene, options), Format(options), stream);
}

// Each file is built from its own scene, so layer names are unique per file only, and a flat
// drawing without a set camera is framed on the single node. An exception ends the loop, and the
// remaining nodes are not written.
void MeshCadExporter::ExportSeparate(const scene::MeshScene& scene, const MeshCadOptions& options,
                                     const PathFor& pathFor) {
    if (!pathFor) throw ArgumentNullError("pathFor");
    int index = 0;
    for (const auto& node : scene.Nodes()) {
        if (!node.Geometry || node.Geometry->PrimitiveKind != scene::MeshPrimitiveKind::Triangles) continue;
        // The index goes up even when the path comes back empty, so leaving a node out does not
        // renumber later ones. For nodes of triangles, lines and triangles, the function is called
        // with 0 and 1.
        const std::string path = pathFor(node, index++);
        if (path.empty()) continue;
        scene::MeshScene single;
        single.FormatName = scene.FormatName;
        single.UpAxis = scene.UpAxis;
        single.Unit = scene.Unit;
        single.Add(node);
        Export(single, options, path);
    }
}

}  // namespace tessaly::exporting

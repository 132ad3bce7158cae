// Colours through every written file: a coloured scene (made here, and the public assembly sample
// when present) exported to each mesh format and read back by a reader that is not ours where one
// exists (assimp), by our own readers for faceted STEP and IGES, and checked by the glTF validator.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "export/MeshIgesWriter.h"
#include "export/MeshStepWriter.h"
#include "export/base/MeshWriteOptions.h"
#include "product/BrepFormats.h"
#include "scene/model/MeshScene.h"
#include "scene/presentation/Mesh3DAppearance.h"
#include "scene/sources/ModelSources.h"
#include "tests/TestSupport.h"
#include "tests/export/ReadBack.h"
#include "tests/export/TestScenes.h"

namespace tessaly::product {
namespace {

namespace fs = std::filesystem;
using exporting::MeshWriteOptions;
using scene::MeshNode;
using scene::MeshScene;
using scene::Vector4;

// A colour as the bytes a file keeps.
using Rgb = std::array<int, 3>;
// Triangles per colour.
using Histogram = std::map<Rgb, std::int64_t>;

// Rounded as the writers round (in double precision, so 0.9 in single precision is 229, not 230).
Rgb Bytes(const Vector4& c, int levels = 255) {
    auto level = [&](float v) {
        return static_cast<int>(std::nearbyint(static_cast<double>(std::clamp(v, 0.0f, 1.0f)) * levels));
    };
    return {level(c.X), level(c.Y), level(c.Z)};
}

std::set<Rgb> Keys(const Histogram& histogram, int levels = 255) {
    std::set<Rgb> keys;
    for (const auto& [rgb, count] : histogram)
        keys.insert(levels == 255 ? rgb : Bytes({rgb[0] / 255.0f, rgb[1] / 255.0f, rgb[2] / 255.0f, 1}, levels));
    return keys;
}

// What the view shows: each triangle of the exported nodes in the colour of its first corner, or
// the view's surface colour where the geometry has none.
Histogram ShownColours(const MeshScene& scene) {
    Histogram shown;
    const Vector4 surface = scene::Mesh3DAppearance::Current().SurfaceColor;
    for (const auto& node : scene.Nodes()) {
        const auto& g = *node.Geometry;
        if (node.OwnEdges || g.PrimitiveKind != scene::MeshPrimitiveKind::Triangles) continue;
        for (const auto& t : g.EnumerateTriangles()) {
            const Vector4 c = g.Material                                        ? g.Material->BaseColor
                              : static_cast<std::size_t>(t.A) < g.Colors.size() ? g.Colors[t.A]
                                                                                : surface;
            ++shown[Bytes(c)];
        }
    }
    return shown;
}

std::shared_ptr<scene::MeshGeometry> Painted(std::shared_ptr<scene::MeshGeometry> g, const Vector4& colour) {
    g->Colors.assign(g->Positions.size(), colour);
    return g;
}

// Parts as the readers give them: a red block placed twice (one geometry), a green block, a part
// with a material, a see-through part, and an uncoloured part that the view draws in its surface
// colour.
std::shared_ptr<MeshScene> ColouredParts() {
    namespace ts = exporting::testscenes;
    auto scene = std::make_shared<MeshScene>();
    auto red = Painted(ts::Cube(true), {0.8f, 0.1f, 0.1f, 1});
    scene->Add(MeshNode("Red block", red));
    scene->Add(MeshNode("Red block", red, 0, false, scene::Matrix4x4::CreateTranslation({0, 3, 0})));
    scene->Add(MeshNode("Green block", Painted(ts::Cube(true), {0.2f, 0.7f, 0.3f, 1}), 0, false,
                        scene::Matrix4x4::CreateTranslation({3, 0, 0})));
    auto blue = ts::Cube(false);
    auto material = std::make_shared<scene::MeshMaterial>();
    material->Name = "Blue paint";
    material->BaseColor = {0.1f, 0.2f, 0.9f, 1};
    blue->Material = material;
    scene->Add(MeshNode("Blue block", blue, 0, false, scene::Matrix4x4::CreateTranslation({0, 0, 3})));
    scene->Add(MeshNode("Glass", Painted(ts::Tetrahedron(), {0.3f, 0.6f, 0.9f, 0.4f}), 0, false,
                        scene::Matrix4x4::CreateTranslation({0, -3, 0})));
    scene->Add(MeshNode("Plain", ts::Tetrahedron(), 0, false, scene::Matrix4x4::CreateTranslation({-3, 0, 0})));
    scene->UpdateStatistics();
    return scene;
}

std::shared_ptr<MeshScene> Load(const fs::path& path) {
    return BrepFormats::Registry().Load(*scene::ModelSources::ForPath(path.string()));
}

struct Source {
    std::string Name;
    std::shared_ptr<MeshScene> Scene;
};

// The scenes every table runs over; the public sample only when the fixtures are there.
std::vector<Source> Sources() {
    std::vector<Source> sources{{"coloured parts", ColouredParts()}};
    if (const auto fixtures = testing::FixturesDir()) {
        const fs::path sample = *fixtures / "step" / "as1-tu-203.stp";
        if (fs::exists(sample)) sources.push_back({"as1-tu-203", Load(sample)});
    }
    return sources;
}

// ---- reading back --------------------------------------------------------------------------

// The numbers on the lines after `from` up to the line that holds `end`.
std::vector<double> NumbersAfter(const std::string& text, std::size_t from, const std::string& end) {
    std::vector<double> numbers;
    const std::size_t stop = text.find(end, from);
    std::istringstream in(text.substr(from, stop == std::string::npos ? std::string::npos : stop - from));
    std::string word;
    while (in >> word) {
        char* rest = nullptr;
        const double value = std::strtod(word.c_str(), &rest);
        if (rest != word.c_str() && *rest == '\0') numbers.push_back(value);
    }
    return numbers;
}

long long Attribute(const std::string& text, std::size_t from, const std::string& name) {
    const std::size_t at = text.find(name + "=\"", from);
    return at == std::string::npos ? -1 : std::atoll(text.c_str() + at + name.size() + 2);
}

// assimp's own dump of a file: triangles per material colour, or, for meshes with vertex
// colours, the set of those colours (as `vertexColours`).
Histogram ReadWithAssimp(const fs::path& file, std::set<Rgb>& vertexColours) {
    const fs::path dump = file.string() + ".assxml";
    const auto result = exporting::readback::Run("assimp dump " + exporting::readback::Quote(file) + " " +
                                                 exporting::readback::Quote(dump));
    EXPECT_EQ(result.Status, 0) << result.Output;
    const std::string text = testing::ReadFile(dump);
    std::vector<Rgb> materials;
    for (std::size_t at = text.find("<Material>"); at != std::string::npos; at = text.find("<Material>", at + 1)) {
        const std::size_t end = text.find("</Material>", at);
        const std::size_t diffuse = text.find("key=\"$clr.diffuse\"", at);
        Rgb rgb{-1, -1, -1};
        if (diffuse < end) {
            const auto values = NumbersAfter(text, text.find('>', diffuse) + 1, "</MatProperty>");
            if (values.size() >= 3)
                rgb = Bytes(
                    {static_cast<float>(values[0]), static_cast<float>(values[1]), static_cast<float>(values[2]), 1});
        }
        materials.push_back(rgb);
    }
    Histogram histogram;
    for (std::size_t at = text.find("<Mesh "); at != std::string::npos; at = text.find("<Mesh ", at + 1)) {
        const std::size_t end = text.find("</Mesh>", at);
        const std::size_t colours = text.find("<Colors ", at);
        if (colours < end) {
            const auto values = NumbersAfter(text, text.find('>', colours) + 1, "</Colors>");
            for (std::size_t i = 0; i + 3 < values.size(); i += 4)
                vertexColours.insert(Bytes({static_cast<float>(values[i]), static_cast<float>(values[i + 1]),
                                            static_cast<float>(values[i + 2]), 1}));
            continue;
        }
        const long long material = Attribute(text, at, "material_index");
        const long long faces = Attribute(text, text.find("<FaceList", at), "num");
        if (material >= 0 && static_cast<std::size_t>(material) < materials.size())
            histogram[materials[static_cast<std::size_t>(material)]] += faces;
    }
    return histogram;
}

// The facet colours of a binary STL written with the "COLOR=" header (five bits a channel).
std::set<Rgb> StlColours(const fs::path& file) {
    const std::string bytes = testing::ReadFile(file);
    std::set<Rgb> colours;
    const auto count = exporting::readback::Get<std::uint32_t>(bytes, 80);
    for (std::uint32_t k = 0; k < count; ++k) {
        const auto attribute = exporting::readback::Get<std::uint16_t>(bytes, 84 + 50 * std::size_t{k} + 48);
        colours.insert({attribute & 31, (attribute >> 5) & 31, (attribute >> 10) & 31});
    }
    return colours;
}

MeshWriteOptions Options(bool binary = true) {
    MeshWriteOptions options;
    options.Binary = binary;
    return options;
}

const fs::path& NodeModules() {
    static const fs::path modules = fs::path(TESSALY_SOURCE_DIR) / ".deps/node/node_modules";
    return modules;
}

bool HasGltfValidator() {
    return exporting::readback::HasProgram("node") && fs::exists(NodeModules() / "gltf-validator");
}

// Errors and warnings of the Khronos validator.
std::string ValidateGltf(const fs::path& file) {
    const fs::path& modules = NodeModules();
    const fs::path script = fs::path(TESSALY_SOURCE_DIR) / "tests/export/tools/validate-gltf.js";
    return exporting::readback::Run("NODE_PATH=" + exporting::readback::Quote(modules) + " node " +
                                    exporting::readback::Quote(script) + " " + exporting::readback::Quote(file))
        .Output;
}

// ---- the tables ----------------------------------------------------------------------------

TEST(ExportColours, EveryMeshFormatKeepsEachPartsColour) {
    const bool assimp = exporting::readback::HasProgram("assimp");
    const bool validator = HasGltfValidator();
    for (const Source& source : Sources()) {
        SCOPED_TRACE(source.Name);
        ASSERT_TRUE(source.Scene);
        const Histogram shown = ShownColours(*source.Scene);
        ASSERT_FALSE(shown.empty());
        const fs::path dir = testing::TestOutputDir() / "export-colours" / source.Name;
        fs::create_directories(dir);
        for (const char* file : {"model.glb", "model.gltf", "model.3mf", "model.obj", "model.fbx", "model.ply"}) {
            SCOPED_TRACE(file);
            auto options = Options();
            BrepFormats::Registry()
                .WriterFor(fs::path(file).extension().string())
                ->Write(*source.Scene, (dir / file).string(), options);
            if (validator && (fs::path(file).extension() == ".gltf" || fs::path(file).extension() == ".glb")) {
                const std::string report = ValidateGltf(dir / file);
                EXPECT_NE(report.find("errors=0 warnings=0"), std::string::npos) << report;
            }
            if (!assimp) continue;
            std::set<Rgb> vertexColours;
            const Histogram read = ReadWithAssimp(dir / file, vertexColours);
            if (fs::path(file).extension() == ".ply")
                EXPECT_EQ(vertexColours, Keys(shown));
            else
                EXPECT_EQ(read, shown);
        }
        auto options = Options();
        BrepFormats::Registry().WriterFor(".stl")->Write(*source.Scene, (dir / "model.stl").string(), options);
        EXPECT_EQ(StlColours(dir / "model.stl"), Keys(shown, 31));
    }
    if (!assimp || !validator)
        GTEST_SKIP()
            << (assimp ? ""
                       : "assimp (assimp-utils) is not installed: glTF, 3MF, OBJ, FBX and PLY colours not read back. ")
            << (validator ? ""
                          : "node or gltf-validator (scripts/install-deps.sh) is not installed: glTF not validated.");
}

// Faceted STEP and IGES read back through our own readers: the same triangles in the same place,
// each in its part's colour.
TEST(FacetedRoundTrip, StepAndIgesKeepTrianglesBoundsAndColours) {
    struct Format {
        const char* File;
        std::shared_ptr<const scene::IMeshWriter> Writer;
    };
    const Format formats[] = {{"faceted.step", std::make_shared<exporting::MeshStepWriter>()},
                              {"faceted.igs", std::make_shared<exporting::MeshIgesWriter>()}};
    for (const Source& source : Sources()) {
        SCOPED_TRACE(source.Name);
        ASSERT_TRUE(source.Scene);
        const fs::path dir = testing::TestOutputDir() / "export-colours" / source.Name;
        fs::create_directories(dir);
        const scene::Bounds3 bounds = source.Scene->Bounds();
        const float size = (bounds.Max - bounds.Min).Length();
        for (const Format& format : formats) {
            SCOPED_TRACE(format.File);
            auto options = Options();
            format.Writer->Write(*source.Scene, (dir / format.File).string(), options);
            const auto back = Load(dir / format.File);
            ASSERT_TRUE(back);
            EXPECT_EQ(back->Statistics.TriangleCount, source.Scene->Statistics.TriangleCount);
            const scene::Bounds3 read = back->Bounds();
            EXPECT_LE((read.Min - bounds.Min).Length(), 1e-6f * size);
            EXPECT_LE((read.Max - bounds.Max).Length(), 1e-6f * size);
            EXPECT_EQ(ShownColours(*back), ShownColours(*source.Scene));
        }
    }
}

}  // namespace
}  // namespace tessaly::product

// tessaly-export run as a user runs it: every kind of output by its extension, the command-line
// choices, and the answers to what it cannot do.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/imaging/ImageFormat.h"
#include "export/MeshStepWriter.h"
#include "export/base/MeshWriteOptions.h"
#include "tests/TestSupport.h"
#include "tests/export/ReadBack.h"
#include "tests/render/RendererTestSupport.h"

namespace tessaly::exporting {
namespace {

namespace fs = std::filesystem;

class ExportTool : public ::testing::Test {
protected:
    void SetUp() override {
        // A model file to export: two coloured blocks written as faceted STEP.
        auto scene = render::testing::MakeScene({{{0, 0, 0}, 1}, {{3, 0, 0}, 0.5f}});
        MeshWriteOptions options;
        MeshStepWriter().Write(*scene, (dir_ / "blocks.step").string(), options);
    }

    struct Result {
        int Status = -1;
        nlohmann::json Json;
        std::string Output;
    };

    // The command with the given arguments, its settings read from an empty configuration folder.
    // A sanitizer build's leak check stays on; without the tracking of thread-local records that
    // can crash its tracer at exit, which would fail the command, not the export.
    Result Run(const std::string& arguments) const {
        const std::string command = "ASAN_OPTIONS=\"${ASAN_OPTIONS}:intercept_tls_get_addr=0\" XDG_CONFIG_HOME=" +
                                    readback::Quote(dir_ / "config") + " HOME=" + readback::Quote(dir_ / "home") + " " +
                                    TESSALY_EXPORT_TOOL + " " + arguments;
        const auto run = readback::Run(command);
        Result result;
        result.Output = run.Output;
        result.Status = WIFEXITED(run.Status) ? WEXITSTATUS(run.Status) : -1;
        // The JSON line among the traces on the error output.
        std::istringstream lines(run.Output);
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with("{")) result.Json = nlohmann::json::parse(line, nullptr, false);
        return result;
    }

    std::string Input() const { return readback::Quote(dir_ / "blocks.step"); }

    testing::TempDir dir_;
};

// One file per kind of output, chosen by the extension alone: every picture format this machine
// writes among them.
TEST_F(ExportTool, WritesEveryKindOfFileByItsExtension) {
    struct Case {
        std::string Extension;
        std::string Starts;  // the file's first bytes, or a text it holds
        std::vector<const char*> Companions;
    };
    std::vector<Case> cases = {
        {".png", "\x89PNG", {}}, {".jpg", "\xFF\xD8", {}},
        {".svg", "<svg", {}},    {".pdf", "%PDF-", {}},
        {".dxf", "SECTION", {}}, {".dwg", "AC10", {}},
        {".glb", "glTF", {}},    {".gltf", "{\"asset\"", {".bin"}},
        {".3mf", "PK", {}},      {".obj", "mtllib", {".mtl"}},
        {".fbx", "; FBX", {}},   {".ply", "ply", {}},
        {".stl", "COLOR=", {}},  {".step", "ISO-10303-21;", {}},
        {".igs", "blocks", {}},
    };
    for (const common::ImageFormat& format : common::ImageFormat::All())
        if (std::none_of(cases.begin(), cases.end(), [&](const Case& c) { return c.Extension == format.Extension(); }))
            cases.push_back({format.Extension(), std::string(), {}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Extension);
        const fs::path out = dir_ / "out" / ("blocks" + c.Extension);
        const Result result = Run(Input() + " " + readback::Quote(out));
        ASSERT_TRUE(result.Json.is_object()) << result.Output;
        EXPECT_EQ(result.Status, 0) << result.Output;
        EXPECT_EQ(result.Json["ok"], true) << result.Output;
        EXPECT_EQ(result.Json["problems"], nlohmann::json::array()) << result.Output;
        EXPECT_GE(result.Json["seconds"].get<double>(), 0);
        ASSERT_TRUE(fs::exists(out));
        std::uintmax_t bytes = fs::file_size(out);
        for (const char* companion : c.Companions) {
            fs::path other = out;
            other.replace_extension(companion);
            ASSERT_TRUE(fs::exists(other)) << other;
            bytes += fs::file_size(other);
        }
        EXPECT_EQ(result.Json["bytes"].get<std::uintmax_t>(), bytes);
        EXPECT_NE(testing::ReadFile(out).substr(0, 4096).find(c.Starts), std::string::npos);
    }
}

// The view, size and style of a picture come from the command line.
TEST_F(ExportTool, TakesTheViewSizeAndStyleOfAPicture) {
    const fs::path out = dir_ / "front.png";
    const Result result = Run(Input() + " " + readback::Quote(out) + " --view front --size 72 --style Outline");
    EXPECT_EQ(result.Status, 0) << result.Output;
    const std::string png = testing::ReadFile(out);
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(static_cast<unsigned char>(png[19]), 72);  // width, big-endian, in the header chunk
    EXPECT_EQ(static_cast<unsigned char>(png[23]), 72);  // height
}

// What the command cannot do is said in its line and its exit status, and no file appears.
TEST_F(ExportTool, SaysWhatItCouldNotDo) {
    const Result unknown = Run(Input() + " " + readback::Quote(dir_ / "blocks.xyz"));
    EXPECT_EQ(unknown.Status, 1);
    EXPECT_EQ(unknown.Json["ok"], false);
    ASSERT_EQ(unknown.Json["problems"].size(), 1u);
    EXPECT_NE(unknown.Json["problems"][0].get<std::string>().find("'.xyz'"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir_ / "blocks.xyz"));

    const Result missing = Run(readback::Quote(dir_ / "missing.step") + " " + readback::Quote(dir_ / "missing.png"));
    EXPECT_EQ(missing.Status, 1) << missing.Output;
    EXPECT_EQ(missing.Json["ok"], false);
    EXPECT_FALSE(missing.Json["problems"].empty());
    EXPECT_FALSE(fs::exists(dir_ / "missing.png"));

    for (const std::string& arguments :
         {std::string(), Input(), Input() + " a.png --size 0", Input() + " a.png --view top",
          Input() + " a.png --style Wire", Input() + " a.png b.png"})
        EXPECT_EQ(Run(arguments).Status, 2) << arguments;
}

}  // namespace
}  // namespace tessaly::exporting

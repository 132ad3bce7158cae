// tessaly-render FILE OUT.png [--size N] [--style Shaded|Outline|OutlineOverSurfaces] [--quad] [--cube]
// tessaly-render --generated N OUT.png [...]
// Loads FILE through the shell loader and the harness registry (or generates a scene of about N
// triangles), renders it off-screen as the thumbnail handler does (its own device, 4 samples,
// ground shadow, transparent background, the scene's default camera), writes the PNG and then
// renders the same frame again to time a warm frame. Prints one JSON line: ok, loadSeconds,
// coldRenderSeconds (device, shader compile and the first frame read back; deviceSeconds of it
// for the device and the programs), warmRenderSeconds
// (fastest of several), pngSeconds, totalSeconds (process start to PNG written), width,
// height, triangles, samples, device, cachedPrograms (programs taken from the program cache),
// peakMemoryBytes, and renderPeakBytes: the peak resident memory from the loaded scene to the
// first picture, less the memory resident after the load (the device and its programs, the
// scene's buffers and the first frame).
#include <algorithm>
#include <charconv>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/ProcessInfo.h"
#include "platform/Clock.h"
#include "platform/pictures/PictureEncoder.h"
#include "product/StepSeams.h"
#include "scene/loading/LoadReport.h"
#include "scene/presentation/Mesh3DCamera.h"
#include "scene/loading/ModelShellLoader.h"
#include "scene/render/Mesh3DGpuRenderer.h"
#include "testsupport/scene/GeneratedScene.h"

namespace {

using namespace tessaly;
using Json = nlohmann::ordered_json;

double Now() {
    return platform::ProcessUptimeSeconds();
}

std::optional<std::int64_t> PositiveNumber(const std::string& text) {
    std::int64_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size() || value < 1) return std::nullopt;
    return value;
}

int Usage() {
    std::cerr << "usage: tessaly-render FILE|--generated N OUT.png [--size N] "
                 "[--style Shaded|Outline|OutlineOverSurfaces] [--quad] [--cube]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    product::StepSeams::InstallShared();
    std::string file, out;
    std::optional<std::int64_t> generated;
    int size = 256;
    render::MeshDrawingStyle style = render::MeshDrawingStyle::Shaded;
    bool quad = false, cube = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--generated" || arg == "--size" || arg == "--style") {
            if (i + 1 >= argc) return Usage();
            const std::string value = argv[++i];
            if (arg == "--style") {
                if (value == "Shaded")
                    style = render::MeshDrawingStyle::Shaded;
                else if (value == "Outline")
                    style = render::MeshDrawingStyle::Outline;
                else if (value == "OutlineOverSurfaces")
                    style = render::MeshDrawingStyle::OutlineOverSurfaces;
                else
                    return Usage();
                continue;
            }
            const auto number = PositiveNumber(value);
            if (!number || (arg == "--size" && *number > 16384)) return Usage();
            if (arg == "--size")
                size = static_cast<int>(*number);
            else
                generated = number;
        } else if (arg == "--quad") {
            quad = true;
        } else if (arg == "--cube") {
            cube = true;
        } else if (!arg.starts_with("--") && file.empty() && !generated) {
            file = arg;
        } else if (!arg.starts_with("--") && out.empty()) {
            out = arg;
        } else {
            return Usage();
        }
    }
    if ((file.empty() && !generated) || out.empty()) return Usage();

    Json result;
    result["ok"] = false;
    try {
        const double loadStart = Now();
        std::shared_ptr<scene::MeshScene> scene;
        if (generated) {
            scene = bench::GeneratedScene(*generated);
        } else {
            scene = scene::LoadReport::Run([&] { return scene::ModelShellLoader::Load(file, nullptr); }).Scene;
        }
        const double loadSeconds = Now() - loadStart;
        if (!scene || scene->Nodes().empty()) throw InvalidDataError("nothing to render in the file");
        const std::int64_t loaded = platform::ResidentBytes();
        const bool peakReset = platform::ResetPeakResident();

        const double coldStart = Now();
        render::Mesh3DGpuRenderer renderer(4, false);
        render::Mesh3DRenderer& settings = renderer.Renderer();
        settings.Annotations = false;
        settings.GroundShadow = true;
        settings.Matte = false;
        settings.Transparency = 0;
        settings.RenderMode = render::MeshRenderMode::Shaded;
        settings.PartColors = scene::MeshPartColors::None;
        settings.DrawingStyle = style;
        if (quad) {
            renderer.Layout = scene::MeshViewLayout::Quad;
            renderer.ViewLabels = bench::SampleViewLabel;
        }
        if (cube) renderer.CubeLabels = bench::SampleCubeLabel;
        const double deviceSeconds = Now() - coldStart;
        renderer.SetScene(scene);
        const auto camera = std::make_shared<const scene::Mesh3DCamera>(scene::Mesh3DCamera::ForScene(scene.get()));
        const scene::Vector4 transparent{0, 0, 0, 0};
        auto bitmap = renderer.RenderToBitmap(size, size, camera, transparent);
        const double coldSeconds = Now() - coldStart;
        if (peakReset) result["renderPeakBytes"] = platform::PeakResidentSinceReset() - loaded;

        const double pngStart = Now();
        platform::PictureEncoder::ForExtension(".png")->EncodeToFile(bitmap.View(), {}, out);
        const double pngEnd = Now();

        double warm = 1e9;
        for (int k = 0; k < 5; ++k) {
            const double start = Now();
            bitmap = renderer.RenderToBitmap(size, size, camera, transparent);
            warm = std::min(warm, Now() - start);
        }
        result["ok"] = true;
        result["loadSeconds"] = loadSeconds;
        result["coldRenderSeconds"] = coldSeconds;
        result["deviceSeconds"] = deviceSeconds;
        result["warmRenderSeconds"] = warm;
        result["pngSeconds"] = pngEnd - pngStart;
        result["totalSeconds"] = pngEnd;
        result["width"] = bitmap.Width;
        result["height"] = bitmap.Height;
        result["triangles"] = scene->Statistics.TriangleCount;
        result["samples"] = renderer.SampleTarget() ? renderer.SampleTarget()->Samples() : 0;
        result["device"] = renderer.Device().Renderer;
        result["cachedPrograms"] = settings.CachedPrograms();
    } catch (const std::exception& e) {
        result["error"] = DescribeException(e);
    }
    result["peakMemoryBytes"] = platform::PeakResidentBytes();
    std::cout << result.dump() << std::endl;
    return result["ok"].get<bool>() ? 0 : 1;
}

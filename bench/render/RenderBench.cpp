// Frame times and memory of the scene renderer on the off-screen context (llvmpipe here). Run with
// LP_NUM_THREADS=2 and without it for all cores. "First" includes SetScene and, for outlines,
// the edge graphs; "Warm" is a later frame of the same scene, once the coarser levels of its
// large meshes (built on a worker) are in use; "Turning" is a warm frame whose camera turned a
// little since the last.
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cmath>
#include <memory>

#include "platform/ProcessInfo.h"
#include "platform/gl/GlContext.h"
#include "scene/model/MeshScene.h"
#include "scene/presentation/Mesh3DCamera.h"
#include "scene/render/Mesh3DFrameTarget.h"
#include "scene/render/Mesh3DGpuRenderer.h"
#include "scene/render/Mesh3DRenderer.h"
#include "testsupport/scene/GeneratedScene.h"

namespace {

using namespace tessaly;
using scene::Vector3;

// A wavy sheet of about `triangles` triangles over [0, size] in x and z.
std::shared_ptr<scene::MeshGeometry> Sheet(std::int64_t triangles, float size, Vector3 at) {
    const int side = std::max(1, static_cast<int>(std::sqrt(static_cast<double>(triangles) / 2)));
    auto g = std::make_shared<scene::MeshGeometry>();
    g->Positions.reserve(static_cast<std::size_t>(side + 1) * (side + 1));
    for (int z = 0; z <= side; ++z)
        for (int x = 0; x <= side; ++x) {
            const float fx = size * x / side, fz = size * z / side;
            g->Positions.push_back(at +
                                   Vector3{fx, 0.1f * size * std::sin(fx * 6 / size) * std::cos(fz * 5 / size), fz});
        }
    g->Indices.reserve(static_cast<std::size_t>(side) * side * 6);
    for (int z = 0; z < side; ++z)
        for (int x = 0; x < side; ++x) {
            const int a = z * (side + 1) + x, b = a + 1, c = a + side + 1, d = c + 1;
            g->Indices.insert(g->Indices.end(), {a, c, b, b, c, d});
        }
    return g;
}

std::shared_ptr<scene::MeshScene> MakeScene(int nodes, std::int64_t trianglesPerNode) {
    auto s = std::make_shared<scene::MeshScene>();
    const int across = static_cast<int>(std::ceil(std::sqrt(nodes)));
    for (int i = 0; i < nodes; ++i)
        s->Add(scene::MeshNode("n", Sheet(trianglesPerNode, 1, {1.2f * (i % across), 0, 1.2f * (i / across)}), i + 1));
    return s;
}

enum Mode { Shaded, Outline, OutlineOverSurfaces, SeeThrough, Quad };

// warm: a later frame of the scene; turning: each frame's camera turned a little from the last,
// as while orbiting, so nothing that depends on the view is reused.
void Frame(benchmark::State& state, bool warm, bool turning = false) {
    const int nodes = static_cast<int>(state.range(0));
    const std::int64_t triangles = state.range(1);
    const int width = static_cast<int>(state.range(2)), height = width == 256 ? 256 : 1080;
    const auto mode = static_cast<Mode>(state.range(3));
    auto context = platform::GlContext::CreateOffscreen();
    render::Mesh3DFrameTarget target(width, height, 1);
    render::Mesh3DRenderer renderer(context.get());
    auto s = MakeScene(nodes, triangles / nodes);
    auto camera = std::make_shared<scene::Mesh3DCamera>(scene::Mesh3DCamera::ForScene(s.get()));
    std::vector<scene::MeshViewport> viewports;
    if (mode == Quad) {
        for (int i = 0; i < 4; ++i)
            viewports.push_back({scene::MeshViewKind::Perspective, static_cast<float>(i % 2) * width / 2.0f,
                                 static_cast<float>(i / 2) * height / 2.0f, width / 2.0f, height / 2.0f, camera});
    } else {
        viewports.push_back(
            {scene::MeshViewKind::Perspective, 0, 0, static_cast<float>(width), static_cast<float>(height), camera});
    }
    if (mode == Outline) renderer.DrawingStyle = render::MeshDrawingStyle::Outline;
    if (mode == OutlineOverSurfaces) renderer.DrawingStyle = render::MeshDrawingStyle::OutlineOverSurfaces;
    if (mode == SeeThrough) renderer.Transparency = 0.5f;
    const render::Mesh3DTargetView view{target.Framebuffer(), width, height};
    const scene::Vector4 white{1, 1, 1, 1};
    std::uint8_t sink = 0;
    if (warm) {
        renderer.SetScene(s);
        renderer.Render(view, &viewports, white);
        renderer.WaitForDetailLevels();  // built on a worker while the first frames are drawn
        renderer.Render(view, &viewports, white);
        sink ^= target.ReadPixels()[0];
    }
    for (auto _ : state) {
        if (!warm) renderer.SetScene(s);
        if (turning) camera->Yaw += 0.002f;
        renderer.Render(view, &viewports, white);
        glFinish();
        state.PauseTiming();
        sink ^= target.ReadPixels()[0];
        state.ResumeTiming();
    }
    benchmark::DoNotOptimize(sink);
}

void FirstFrame(benchmark::State& state) {
    Frame(state, false);
}
void WarmFrame(benchmark::State& state) {
    Frame(state, true);
}
void TurningFrame(benchmark::State& state) {
    Frame(state, true, true);
}

void Cases(benchmark::internal::Benchmark* b) {
    b->ArgNames({"nodes", "triangles", "width", "mode"});
    for (const auto& [nodes, triangles] :
         {std::pair{1, 250'000}, std::pair{1, 2'000'000}, std::pair{1, 4'000'000}, std::pair{20'000, 2'000'000}})
        for (int width : {256, 1920})
            for (int mode = Shaded; mode <= Quad; ++mode) b->Args({nodes, triangles, width, mode});
    b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
}

BENCHMARK(FirstFrame)->Apply(Cases);
BENCHMARK(WarmFrame)->Apply(Cases);
BENCHMARK(TurningFrame)
    ->ArgNames({"nodes", "triangles", "width", "mode"})
    ->Args({1, 2'000'000, 1920, Shaded})
    ->Args({20'000, 2'000'000, 256, Shaded})
    ->Args({20'000, 2'000'000, 1920, Shaded})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(4);

// A thumbnail-like picture of the generated scene through the off-screen renderer, read back
// as straight-alpha BGRA: 4 samples, ground shadow, transparent background. "Cold" makes the
// renderer (device and programs) and draws the first picture; "Warm" draws it again.
void Offscreen(benchmark::State& state, bool warm) {
    const auto scene = bench::GeneratedScene(state.range(0));
    const int size = static_cast<int>(state.range(1));
    const auto camera = std::make_shared<const scene::Mesh3DCamera>(scene::Mesh3DCamera::ForScene(scene.get()));
    auto make = [&] {
        auto gpu = std::make_unique<render::Mesh3DGpuRenderer>(4, true);
        gpu->Renderer().GroundShadow = true;
        gpu->Renderer().Annotations = false;
        gpu->SetScene(scene);
        return gpu;
    };
    std::unique_ptr<render::Mesh3DGpuRenderer> gpu;
    if (warm) gpu = make(), gpu->RenderToBitmap(size, size, camera, {0, 0, 0, 0});
    std::size_t sink = 0;
    for (auto _ : state) {
        if (!warm) gpu = make();
        sink += gpu->RenderToBitmap(size, size, camera, {0, 0, 0, 0}).Pixels.size();
        if (!warm) gpu.reset();
    }
    benchmark::DoNotOptimize(sink);
}

void OffscreenCold(benchmark::State& state) {
    Offscreen(state, false);
}
void OffscreenWarm(benchmark::State& state) {
    Offscreen(state, true);
}

void OffscreenCases(benchmark::internal::Benchmark* b) {
    b->ArgNames({"triangles", "size"})->Args({250'000, 256})->Args({2'000'000, 256})->Args({2'000'000, 1920});
    b->Args({4'000'000, 1024});
    b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
}

BENCHMARK(OffscreenCold)->Apply(OffscreenCases);
BENCHMARK(OffscreenWarm)->Apply(OffscreenCases);

// What the renderer holds for a scene, on the device and in the process together, in bytes per
// triangle of the scene: the resident memory at the peak of SetScene and the frames after it, and
// the resident memory that stays once they are drawn and the allocator has handed back what it
// keeps free (the software device's buffers are in the process too; large working buffers are
// mapped pages of their own, outside the allocator's counts). Counted from the memory resident
// once the renderer has drawn a small scene, so that the device's own fixed cost (its programs,
// targets and libraries, and a view's helper contexts) is left out. "picture": the off-screen
// renderer's 1024 px picture with 4 samples, as thumbnails and exports make it. "view": a view's
// renderer at 1920 x 1080 that draws several frames (the software device splitting them among
// helper contexts), with its picking tree and coarser levels built.
void SceneMemory(benchmark::State& state) {
    const auto scene = bench::GeneratedScene(state.range(0));
    const auto small = bench::GeneratedScene(1000);
    const bool view = state.range(1) != 0;
    const double triangles = static_cast<double>(scene->Statistics.TriangleCount);
    const auto camera = std::make_shared<scene::Mesh3DCamera>(scene::Mesh3DCamera::ForScene(scene.get()));
    std::int64_t resident = 0, peak = 0, kept = 0;
    auto start = [&] {
        platform::ReturnFreeMemory();
        resident = platform::ResidentBytes();
        if (!platform::ResetPeakResident()) state.SkipWithError("the peak memory cannot be measured here");
    };
    auto end = [&] {
        peak = platform::PeakResidentSinceReset() - resident;
        platform::ReturnFreeMemory();
        kept = platform::ResidentBytes() - resident;
    };
    for (auto _ : state) {
        if (!view) {
            render::Mesh3DGpuRenderer gpu(4, true);
            gpu.Renderer().GroundShadow = true;
            gpu.Renderer().Annotations = false;
            gpu.SetScene(small);
            gpu.RenderToBitmap(1024, 1024, camera, {0, 0, 0, 0});
            start();
            gpu.SetScene(scene);
            gpu.RenderToBitmap(1024, 1024, camera, {0, 0, 0, 0});
            end();
        } else {
            auto context = platform::GlContext::CreateOffscreen();
            render::Mesh3DFrameTarget target(1920, 1080, 1);
            render::Mesh3DRenderer renderer(context.get());
            const std::vector<scene::MeshViewport> viewports{
                {scene::MeshViewKind::Perspective, 0, 0, 1920, 1080, camera}};
            const render::Mesh3DTargetView targetView{target.Framebuffer(), 1920, 1080};
            // The small scene drawn by the helper contexts too: their targets are the view's.
            const std::size_t splitTriangles = renderer.SplitTriangles;
            const double splitPerPixel = renderer.SplitTrianglesPerPixel;
            renderer.SplitTriangles = 0;
            renderer.SplitTrianglesPerPixel = 0;
            renderer.SetScene(small);
            renderer.Render(targetView, &viewports, {1, 1, 1, 1});
            renderer.SplitTriangles = splitTriangles;
            renderer.SplitTrianglesPerPixel = splitPerPixel;
            glFinish();
            start();
            renderer.SetScene(scene);
            renderer.Render(targetView, &viewports, {1, 1, 1, 1});
            scene::Vector3 hit;
            renderer.Pick(viewports.front(), 960, 540, hit);
            renderer.WaitForPickIndex();
            renderer.WaitForDetailLevels();
            for (int k = 0; k < 3; ++k) {
                camera->Yaw += 0.01f;
                renderer.Render(targetView, &viewports, {1, 1, 1, 1});
                renderer.Pick(viewports.front(), 960, 540, hit);
            }
            glFinish();
            end();
        }
    }
    state.counters["peak_bytes_per_triangle"] = static_cast<double>(peak) / triangles;
    state.counters["kept_bytes_per_triangle"] = static_cast<double>(kept) / triangles;
}

BENCHMARK(SceneMemory)
    ->ArgNames({"triangles", "view"})
    ->ArgsProduct({{1'000'000, 4'000'000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

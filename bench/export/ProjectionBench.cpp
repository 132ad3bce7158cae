// Hidden-line projection of a 2-million-triangle assembly (sixteen interlocking tori) at
// 2048 x 2048 with outlines over the surfaces, on every core; then the SVG and PDF writers over
// that projection. "extra_MB" is the peak resident size beyond the built scene. Last, the whole
// drawing export (projection and writer) of the public sample as1-tu-203 in the export page's
// default view, when the shared fixtures are beside the source.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <thread>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <sstream>
#include <streambuf>

#include "bench/export/BenchScene.h"
#include "export/MeshPdfWriter.h"
#include "export/MeshProjection.h"
#include "export/MeshSvgWriter.h"
#include "product/BrepFormats.h"
#include "scene/loading/LoadReport.h"
#include "scene/model/MeshScene.h"
#include "scene/presentation/Mesh3DCamera.h"
#include "scene/sources/ModelSources.h"

namespace {

using namespace tessaly;
using scene::Vector3;

// A torus about the y axis with u x v quads (2uv triangles), smooth normals.
std::shared_ptr<scene::MeshGeometry> Torus(float major, float minor, int u, int v) {
    // The grid holds (u + 1) x (v + 1) vertices: the first row and column are repeated at the
    // seams, so the index arithmetic below never has to wrap. With u = v = 250 that is 63,001
    // vertices and 375,000 indices.
    auto g = std::make_shared<scene::MeshGeometry>();
    g->Positions.reserve(static_cast<std::size_t>((u + 1) * (v + 1)));
    for (int i = 0; i <= u; ++i)
        for (int j = 0; j <= v; ++j) {
            const float a = 6.2831853f * i / u, b = 6.2831853f * j / v;
            // The unit direction from the centre of the tube outwards, so it serves both as the
            // normal and, times minor, as the offset from the ring. At a = b = 0 with radii 3 and
            // 1 it is (1, 0, 0) and the vertex lands on (4, 0, 0).
            const Vector3 n{std::cos(a) * std::cos(b), std::sin(b), std::sin(a) * std::cos(b)};
            g->Positions.push_back({std::cos(a) * major + n.X * minor, n.Y * minor, std::sin(a) * major + n.Z * minor});
            g->Normals.push_back(n);
        }
    g->Indices.reserve(static_cast<std::size_t>(u * v * 6));
    for (int i = 0; i < u; ++i)
        for (int j = 0; j < v; ++j) {
            // Vertices were stored with j running fastest, so p is vertex (i, j) and q the same j
            // one step further round the ring. For i = 1, j = 2, v = 250 they are 253 and 504.
            const std::int32_t p = i * (v + 1) + j, q = p + v + 1;
            // The two triangles run along their shared edge in opposite directions, which keeps
            // the winding the same over the whole surface.
            g->Indices.insert(g->Indices.end(), {p, p + 1, q, q, p + 1, q + 1});
        }
    return g;
}

const scene::MeshScene& SharedScene() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid and the benchmarks share one scene.
    static const auto scene = [] {
        auto s = std::make_shared<scene::MeshScene>();
        // All sixteen nodes point to this one mesh, so 2,000,000 triangles are drawn from 125,000
        // stored ones.
        const auto torus = Torus(3, 1, 250, 250);  // 125,000 triangles
        for (int k = 0; k < 16; ++k) {
            // A 4 x 4 grid of tori, every other one stood upright so that they interlock.
            scene::Matrix4x4 m = k % 2 ? scene::Matrix4x4::CreateRotationX(1.5707964f) : scene::Matrix4x4::Identity();
            // Each torus is 8 across but the step is only 6.5, so neighbours reach into each
            // other. k = 5 gets the offset (6.5, 0, 6.5); with four to a row, odd k are the second
            // and fourth columns.
            m = m * scene::Matrix4x4::CreateTranslation({(k % 4) * 6.5f, 0, (k / 4) * 6.5f});
            s->Add(scene::MeshNode("torus " + std::to_string(k), torus, k + 1, false, m));
        }
        return s;
    }();
    return *scene;
}

// Takes all output and keeps none, so a writer's time holds neither disk access nor a growing
// buffer.
class NullBuffer : public std::streambuf {
protected:
    // Anything but end-of-file means success. A byte of 0xFF arrives as 255, not -1, so it passes
    // too.
    int overflow(int c) override { return c; }
    // Claiming all n characters matters: a smaller count would make the stream set its bad bit and
    // drop later output.
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

exporting::MeshProjection ProjectScene(double& extra) {
    // Fetched before the memory baseline is read, so building the scene does not count towards
    // extra.
    const auto& scene = SharedScene();
    const auto camera = scene::Mesh3DCamera::ForScene(&scene);
    exporting::MeshOutlineOptions options;
    options.OverSurfaces = true;
    const double before = bench::StatusMegabytes("VmRSS:");
    bench::ResetPeak();
    auto projection = exporting::MeshProjection::Project(&scene, &camera, 2048, 2048, &options, false);
    // Read while the projection is still alive, so the figure covers the result as well as the
    // working memory.
    extra = bench::StatusMegabytes("VmHWM:") - before;
    return projection;
}

// Argument: worker threads (0: all cores).
void BM_Project2MTriangles(benchmark::State& state) {
    const auto threads =
        state.range(0) > 0 ? static_cast<std::size_t>(state.range(0)) : std::thread::hardware_concurrency();
    // The cap lasts as long as this object, so it must stay in scope for the whole loop.
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    // Overwritten on each pass, so the counter reports the last iteration.
    double extra = 0;
    std::size_t shapes = 0, strokes = 0;
    for (auto _ : state) {
        const auto projection = ProjectScene(extra);
        shapes = projection.Shapes().size();
        strokes = projection.EdgeLines().size();
    }
    state.counters["triangles"] = static_cast<double>(exporting::MeshProjection::CountPrimitives(&SharedScene()));
    state.counters["shapes"] = static_cast<double>(shapes);
    state.counters["strokes"] = static_cast<double>(strokes);
    state.counters["extra_MB"] = extra;
}
// Wall time is used because the main thread's processor time would miss the work done on the TBB
// workers.
BENCHMARK(BM_Project2MTriangles)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_WriteDrawings(benchmark::State& state) {
    double extra = 0;
    // Projected once, outside the loop, so only the writer is timed; the memory figure is not
    // reported here.
    const auto projection = ProjectScene(extra);
    NullBuffer sink;
    std::ostream out(&sink);
    for (auto _ : state) {
        if (state.range(0) == 0)
            exporting::MeshSvgWriter::Write(out, &projection, 2048, 2048, scene::Vector4{1, 1, 1, 1}, nullptr);
        else
            exporting::MeshPdfWriter::Write(out, &projection, 2048, 2048, scene::Vector4{1, 1, 1, 1}, nullptr);
    }
    state.SetLabel(state.range(0) == 0 ? "SVG" : "PDF");
}
BENCHMARK(BM_WriteDrawings)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The sample assembly, or null when the fixtures are not there.
std::shared_ptr<scene::MeshScene> SampleScene() {
    // A null result is cached as well, so the fixture is looked for only once per process. The
    // lambda names its return type because nullptr and a shared_ptr would otherwise deduce
    // different ones.
    static const auto scene = []() -> std::shared_ptr<scene::MeshScene> {
        const char* dir = std::getenv("TESSALY_FIXTURES");
        // The environment variable wins over the default path compiled in.
        const std::filesystem::path fixtures = dir ? dir : TESSALY_FIXTURES_DEFAULT;
        const auto path = fixtures / "step" / "as1-tu-203.stp";
        if (!std::filesystem::exists(path)) return nullptr;
        auto source = scene::ModelSources::ForPath(path.string());
        return scene::LoadReport::Run([&] { return product::BrepFormats::Registry().Load(*source); }).Scene;
    }();
    return scene;
}

// Arguments: 0 SVG or 1 PDF, drawing size in pixels. "bytes" is the size of the written file.
void BM_SampleDrawing(benchmark::State& state) {
    // Loaded before the loop, so reading the STEP file stays out of the timings.
    const auto scene = SampleScene();
    if (!scene) {
        state.SkipWithError("as1-tu-203.stp is not among the fixtures");
        return;
    }
    const bool svg = state.range(0) == 0;
    const auto size = static_cast<int>(state.range(1));
    const auto camera = scene::Mesh3DCamera::ForScene(scene.get());
    exporting::MeshOutlineOptions options;
    options.OverSurfaces = true;
    std::size_t bytes = 0, shapes = 0;
    for (auto _ : state) {
        // Projected anew on each pass, unlike in BM_WriteDrawings, so the time covers both steps.
        const auto projection = exporting::MeshProjection::Project(scene.get(), &camera, static_cast<float>(size),
                                                                   static_cast<float>(size), &options, false);
        // A fresh stream per pass keeps bytes the size of one drawing, not the sum of five.
        std::ostringstream out;
        if (svg)
            exporting::MeshSvgWriter::Write(out, &projection, size, size, scene::Vector4{1, 1, 1, 1}, nullptr);
        else
            exporting::MeshPdfWriter::Write(out, &projection, size, size, scene::Vector4{1, 1, 1, 1}, nullptr);
        bytes = out.view().size();
        shapes = projection.Shapes().size();
    }
    state.counters["triangles"] = static_cast<double>(exporting::MeshProjection::CountPrimitives(scene.get()));
    state.counters["shapes"] = static_cast<double>(shapes);
    state.counters["bytes"] = static_cast<double>(bytes);
    state.SetLabel(svg ? "SVG" : "PDF");
}
BENCHMARK(BM_SampleDrawing)
    ->Args({0, 1024})
    ->Args({1, 1024})
    ->Args({0, 2048})
    ->Args({1, 2048})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace

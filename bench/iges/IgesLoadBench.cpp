// IGES load and tessellation of a generated 20 MB file of 150 parts, each a subfigure of
// B-spline faces trimmed by an outer boundary and a round hole (parameter-space and model-space
// curves, as CAD systems write them), with 1 and with 8 threads. Counters: file size, triangles,
// the cores kept busy on average, and the peak resident memory of the load as a multiple of the
// file size (the first run of a process gives the clean figure). Targets with 8 threads on a
// quiet 8-core machine: under 0.45 s, peak no higher than the 7.2x of one-threaded reading.
// TESSALY_BENCH_IGES_OUT=<path> also writes the file, for the tessaly-load harness.
#include <benchmark/benchmark.h>
#include <oneapi/tbb/global_control.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "export/base/IgesFileWriter.h"
#include "iges/IgesFormat.h"
#include "platform/ProcessInfo.h"
#include "scene/loading/LoadReport.h"
#include "scene/model/MeshScene.h"
#include "step/StepBrepWriter.h"
#include "step/StepFile.h"
#include "step/StepModel.h"

namespace {

using tessaly::exporting::IgesFileWriter;

std::string Real(double value) {
    return IgesFileWriter::Real(value);
}

// A clamped uniform knot vector of a cubic (or lower) over count control points.
std::vector<double> Knots(int count, int degree) {
    std::vector<double> knots;
    int spans = count - degree;
    for (int i = 0; i <= degree; ++i) knots.push_back(0);
    for (int i = 1; i < spans; ++i) knots.push_back(static_cast<double>(i) / spans);
    for (int i = 0; i <= degree; ++i) knots.push_back(1);
    return knots;
}

struct Point {
    double X, Y, Z;
};

// A rational B-spline curve entity (126) through the points (weights given or all 1).
std::int32_t Curve(IgesFileWriter& w, const std::vector<Point>& points, int degree, const std::vector<double>& knots,
                   const std::vector<double>& weights, bool planar) {
    std::vector<std::string> p;
    int k = static_cast<int>(points.size()) - 1;
    p.push_back(std::to_string(k));
    p.push_back(std::to_string(degree));
    p.insert(p.end(), {planar ? "1" : "0", "0", weights.empty() ? "1" : "0", "0"});
    for (double knot : knots) p.push_back(Real(knot));
    for (int i = 0; i <= k; ++i) p.push_back(Real(weights.empty() ? 1.0 : weights[static_cast<std::size_t>(i)]));
    for (const auto& q : points) p.insert(p.end(), {Real(q.X), Real(q.Y), Real(q.Z)});
    p.insert(p.end(), {Real(knots.front()), Real(knots.back()), "0.", "0.", "1."});
    return w.Add(126, 0, p);
}

double Bump(double u, double v, int seed) {
    return 2.0 * std::sin(u * 5 + seed) * std::cos(v * 4 - seed * 0.5) + 0.8 * std::sin(u * v * 9);
}

std::string Generate(int parts, int faces, int grid) {
    IgesFileWriter w("bench.igs");
    const double size = 25.0;
    for (int part = 0; part < parts; ++part) {
        std::vector<std::int32_t> members;
        for (int f = 0; f < faces; ++f) {
            const double ox = (f % 4) * size, oy = (f / 4) * size;
            const int seed = part * 31 + f;
            auto at = [&](double u, double v) { return Point{ox + u * size, oy + v * size, Bump(u, v, seed)}; };
            std::vector<std::string> s{
                std::to_string(grid - 1), std::to_string(grid - 1), "3", "3", "0", "0", "1", "0", "0"};
            auto knots = Knots(grid, 3);
            for (int t = 0; t < 2; ++t)
                for (double knot : knots) s.push_back(Real(knot));
            for (int i = 0; i < grid * grid; ++i) s.push_back("1.");
            for (int j = 0; j < grid; ++j)
                for (int i = 0; i < grid; ++i) {
                    Point q = at(static_cast<double>(i) / (grid - 1), static_cast<double>(j) / (grid - 1));
                    s.insert(s.end(), {Real(q.X), Real(q.Y), Real(q.Z)});
                }
            s.insert(s.end(), {"0.", "1.", "0.", "1."});
            std::int32_t surface = w.Add(128, 0, s);
            // Outer boundary: an inset rectangle in (u, v) and its image as a polyline.
            std::vector<Point> corners{
                {0.02, 0.02, 0}, {0.98, 0.02, 0}, {0.98, 0.98, 0}, {0.02, 0.98, 0}, {0.02, 0.02, 0}};
            std::int32_t outerUv = Curve(w, corners, 1, {0, 0, 1, 2, 3, 4, 4}, {}, true);
            std::vector<Point> outerModel;
            for (int side = 0; side < 4; ++side)
                for (int i = 0; i < 12; ++i) {
                    double t = i / 12.0;
                    const Point& a = corners[static_cast<std::size_t>(side)];
                    const Point& b = corners[static_cast<std::size_t>(side) + 1];
                    outerModel.push_back(at(a.X + (b.X - a.X) * t, a.Y + (b.Y - a.Y) * t));
                }
            outerModel.push_back(outerModel.front());
            std::vector<double> outerKnots{0, 0};
            for (std::size_t i = 1; i + 1 < outerModel.size(); ++i) outerKnots.push_back(static_cast<double>(i));
            outerKnots.insert(outerKnots.end(), 2, static_cast<double>(outerModel.size() - 1));
            std::int32_t outerCurve = Curve(w, outerModel, 1, outerKnots, {}, false);
            // Hole: a rational quadratic circle in (u, v) and a polyline of its image.
            const double r = 0.2, h = std::numbers::sqrt2 / 2;
            std::vector<Point> circle;
            const double cx[9] = {1, 1, 0, -1, -1, -1, 0, 1, 1}, cy[9] = {0, 1, 1, 1, 0, -1, -1, -1, 0};
            for (int i = 0; i < 9; ++i) circle.push_back({0.5 + r * cx[i], 0.5 + r * cy[i], 0});
            std::int32_t holeUv =
                Curve(w, circle, 2, {0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 4}, {1, h, 1, h, 1, h, 1, h, 1}, true);
            std::vector<Point> holeModel;
            for (int i = 0; i <= 32; ++i) {
                double a = 2 * std::numbers::pi * i / 32;
                holeModel.push_back(at(0.5 + r * std::cos(a), 0.5 + r * std::sin(a)));
            }
            std::vector<double> holeKnots{0, 0};
            for (int i = 1; i < 32; ++i) holeKnots.push_back(i);
            holeKnots.insert(holeKnots.end(), 2, 32.0);
            std::int32_t holeCurve = Curve(w, holeModel, 1, holeKnots, {}, false);
            auto boundary = [&](std::int32_t uv, std::int32_t model) {
                std::vector<std::string> b{"1", std::to_string(surface), std::to_string(uv), std::to_string(model),
                                           "1"};
                std::int32_t refs[] = {surface, uv, model};
                return w.Add(142, 0, b, refs);
            };
            std::int32_t outer = boundary(outerUv, outerCurve), hole = boundary(holeUv, holeCurve);
            std::vector<std::string> t{std::to_string(surface), "1", "1", std::to_string(outer), std::to_string(hole)};
            std::int32_t refs[] = {surface, outer, hole};
            members.push_back(w.Add(144, 0, t, refs));
        }
        std::vector<std::string> d{"0", IgesFileWriter::Text("part " + std::to_string(part)),
                                   std::to_string(members.size())};
        for (auto m : members) d.push_back(std::to_string(m));
        std::int32_t definition = w.Add(308, 0, d, members);
        std::vector<std::string> i{std::to_string(definition), Real((part % 15) * 120.0), Real((part / 15) * 120.0),
                                   "0.", "1."};
        std::int32_t refs[] = {definition};
        w.Add(408, 0, i, refs);
    }
    std::ostringstream out;
    w.Write(out);
    return std::move(out).str();
}

const std::string& File() {
    static const std::string text = [] {
        std::string t = Generate(150, 9, 10);
        if (const char* path = std::getenv("TESSALY_BENCH_IGES_OUT")) std::ofstream(path, std::ios::binary) << t;
        return t;
    }();
    return text;
}

void BM_IgesLoadAndTessellate(benchmark::State& state) {
    const std::string& text = File();
    oneapi::tbb::global_control threads(oneapi::tbb::global_control::max_allowed_parallelism,
                                        static_cast<std::size_t>(state.range(0)));
    double triangles = 0, peak = 0, cpu = 0, wall = 0;
    for (auto _ : state) {
        const double cpuStart = tessaly::platform::ProcessCpuSeconds();
        const auto wallStart = std::chrono::steady_clock::now();
        // The kernel's high-water mark starts anew at the present size.
        const std::int64_t before = tessaly::platform::ResidentBytes();
        if (!tessaly::platform::ResetPeakResident()) state.SkipWithError("the peak memory cannot be measured here");
        auto report = tessaly::scene::LoadReport::Begin();
        // The reader owns its copy of the bytes, so the copy counts towards its memory.
        auto model = tessaly::iges::IgesFormat::Read(std::vector<std::uint8_t>(text.begin(), text.end()), "bench.igs");
        auto scene = model->ToScene();
        triangles = scene->Statistics.TriangleCount;
        peak = std::max(peak, static_cast<double>(tessaly::platform::PeakResidentSinceReset() - before));
        cpu += tessaly::platform::ProcessCpuSeconds() - cpuStart;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        benchmark::DoNotOptimize(scene);
        state.PauseTiming();
        // Freed memory goes back to the system, so the next load starts from the same resident size.
        scene.reset();
        model.reset();
        report.reset();
        tessaly::platform::ReturnFreeMemory();
        state.ResumeTiming();
    }
    state.counters["fileMB"] = static_cast<double>(text.size()) / 1e6;
    state.counters["triangles"] = triangles;
    state.counters["cores"] = wall > 0 ? cpu / wall : 0;
    state.counters["peakMB"] = peak / 1e6;
    state.counters["peakPerFileSize"] = peak / static_cast<double>(text.size());
}
BENCHMARK(BM_IgesLoadAndTessellate)
    ->ArgName("threads")
    ->Arg(8)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// Tessellation on one thread, per triangle, of the bench file's faces as read from the IGES file
// and as read back from the same model written as STEP: the same surfaces and trims give the
// same triangles, so the two figures compare the readers' models, not the geometry (the
// generated STEP assembly is mostly planes and cylinders, cheaper per triangle than these
// curved, holed faces). Target: IGES no slower than STEP.
void BM_TessellationPerTriangle(benchmark::State& state) {
    const bool asStep = state.range(0) == 1;
    oneapi::tbb::global_control threads(oneapi::tbb::global_control::max_allowed_parallelism, 1);
    auto report = tessaly::scene::LoadReport::Begin();
    const std::string& text = File();
    auto iges = tessaly::iges::IgesFormat::Read(std::vector<std::uint8_t>(text.begin(), text.end()), "bench.igs");
    std::shared_ptr<tessaly::step::StepModel> step;
    if (asStep) {
        std::ostringstream out;
        tessaly::step::StepBrepWriter::Write(*iges->Model(), out, "bench.step", std::nullopt);
        const std::string written = std::move(out).str();
        step = tessaly::step::StepModel::Load(
            tessaly::step::StepFile::Load(std::vector<std::uint8_t>(written.begin(), written.end())));
        step->ReleaseFile();
    }
    double triangles = 0, seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto scene = asStep ? step->ToScene() : iges->ToScene();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        triangles = static_cast<double>(scene->Statistics.TriangleCount);
        state.PauseTiming();
        scene.reset();
        state.ResumeTiming();
    }
    state.counters["triangles"] = triangles;
    state.counters["nsPerTriangle"] = seconds * 1e9 / (triangles * static_cast<double>(state.iterations()));
}
BENCHMARK(BM_TessellationPerTriangle)
    ->ArgName("step")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// Inputs the fuzzer found slow (surfaces of revolution whose generatrix lies on the axis), read
// and tessellated as the tests do (target: well under a second each).
void BM_IgesFuzzerInputs(benchmark::State& state) {
    const char* names[] = {"degenerate-revolution-1.igs", "degenerate-revolution-2.igs", "degenerate-revolution-3.igs"};
    const std::string path = std::string(TESSALY_SOURCE_DIR) + "/tests/iges/data/fuzz/" + names[state.range(0)];
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty()) {
        state.SkipWithError(("cannot read " + path).c_str());
        return;
    }
    for (auto _ : state) {
        auto report = tessaly::scene::LoadReport::Begin();
        auto model = tessaly::iges::IgesFormat::Read(bytes, names[state.range(0)]);
        if (model && state.range(0) > 0) benchmark::DoNotOptimize(model->ToScene());
        benchmark::DoNotOptimize(model);
    }
}
BENCHMARK(BM_IgesFuzzerInputs)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace

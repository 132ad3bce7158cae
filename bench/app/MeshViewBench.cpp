// Figures of the interactive view: a warm frame while orbiting a 2M-triangle model, one hover
// pick, and opening a 10 MB STEP assembly up to its first frame.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMouseEvent>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/Controls/MeshView3D.h"
#include "product/StepSeams.h"
#include "scene/loading/LoadReport.h"
#include "scene/loading/ModelShellLoader.h"
#include "scene/model/MeshGeometry.h"
#include "scene/model/MeshNode.h"
#include "testsupport/step/StepAssemblyWriter.h"

namespace {

using namespace tessaly;

// A wavy sheet of about `triangles` triangles in four nodes.
std::shared_ptr<scene::MeshScene> MakeSheet(int triangles) {
    auto s = std::make_shared<scene::MeshScene>();
    const int side = static_cast<int>(std::sqrt(triangles / 8.0));
    for (int node = 0; node < 4; ++node) {
        auto g = std::make_shared<scene::MeshGeometry>();
        g->SurfaceStarts.push_back(0);
        for (int y = 0; y <= side; ++y)
            for (int x = 0; x <= side; ++x) {
                const float fx = static_cast<float>(x) / side, fy = static_cast<float>(y) / side;
                g->Positions.push_back({fx + static_cast<float>(node % 2), fy + static_cast<float>(node / 2),
                                        0.05f * std::sin(fx * 40) * std::cos(fy * 40)});
                g->Normals.push_back({0, 0, 1});
            }
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                const int a = y * (side + 1) + x, b = a + 1, c = a + side + 1, d = c + 1;
                g->Indices.insert(g->Indices.end(), {a, b, d, a, d, c});
            }
        s->Add(scene::MeshNode("sheet " + std::to_string(node + 1), g, node + 1, false));
    }
    s->UpdateStatistics();
    return s;
}

void BM_OrbitFrame2M(benchmark::State& state) {
    app::MeshView3D view;
    view.resize(1280, 800);
    view.SampleCountProvider = [] { return 4; };
    view.SetScene(MakeSheet(2'000'000));
    view.Render();
    view.WaitForDetailLevels();  // built on a worker while the first frames are drawn
    view.Render();
    for (auto _ : state) {
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(600, 400), QPointF(600, 400), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QMouseEvent move(QEvent::MouseMove, QPointF(610, 402), QPointF(610, 402), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(610, 402), QPointF(610, 402), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &press);
        QApplication::sendEvent(&view, &move);  // one orbit step draws one frame
        QApplication::sendEvent(&view, &release);
    }
    state.counters["triangles"] = static_cast<double>(view.Scene()->Statistics.TriangleCount);
}
BENCHMARK(BM_OrbitFrame2M)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// The pick that hovering makes: which part is under the pointer.
void BM_HoverPick2M(benchmark::State& state) {
    app::MeshView3D view;
    view.resize(1280, 800);
    view.SetScene(MakeSheet(2'000'000));
    view.Render();
    view.WaitForPicking();  // built on a worker while the first frames are drawn
    int hits = 0;
    for (auto _ : state) hits += view.PartAt(QPointF(640, 400)).first >= 0;
    state.counters["hit_share"] = benchmark::Counter(hits, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_HoverPick2M)->Unit(benchmark::kMillisecond)->UseRealTime();

// Hovering as the user sees it: the pointer moves, the part is picked and the frame with it
// tinted is drawn.
void BM_HoverAndTint2M(benchmark::State& state) {
    app::MeshView3D view;
    view.resize(1280, 800);
    view.SetScene(MakeSheet(2'000'000));
    view.Render();
    int hits = 0;
    for (auto _ : state) {
        QMouseEvent move(QEvent::MouseMove, QPointF(640, 400), QPointF(640, 400), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(&view, &move);
        view.UpdateHover();  // the pick the hover timer makes, and the tinted frame
        hits += view.HoveredPart() >= 0;
        state.PauseTiming();
        view.SetHovered(-1, 0);
        state.ResumeTiming();
    }
    state.counters["hit_share"] = benchmark::Counter(hits, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_HoverAndTint2M)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenStep10MbToFirstFrame(benchmark::State& state) {
    const auto path = std::filesystem::temp_directory_path() / "tessaly-app-bench-assembly.stp";
    {
        std::ofstream out(path, std::ios::binary);
        out << bench::WriteStepAssembly({});
    }
    product::StepSeams::InstallShared();
    for (auto _ : state) {
        app::MeshView3D view;
        view.resize(1280, 800);
        auto result = scene::LoadReport::Run([&] { return scene::ModelShellLoader::Load(path.string(), nullptr); });
        view.SetScene(result.Scene);  // uploads and draws the first frame
        benchmark::DoNotOptimize(view.FramesShown());
    }
    state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    std::filesystem::remove(path);
}
BENCHMARK(BM_OpenStep10MbToFirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

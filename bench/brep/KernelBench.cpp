// Evaluation, projection and triangulation figures of the geometry kernel.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>

#include "brep/BSplineSurface.h"
#include "brep/CircleCurve.h"
#include "brep/BSplineCurve.h"
#include "brep/ConeSurface.h"
#include "brep/ConstrainedDelaunay.h"
#include "brep/TorusSurface.h"

using namespace tessaly::brep;

namespace {

// Bicubic surface over a 100 x 100 net with uniform interior knots.
std::shared_ptr<BSplineSurface> BicubicSurface(bool rational) {
    const int n = 100;
    // A cubic with 100 control points needs 104 knots: four zeros, the 96 values 1 to 96, and four
    // times 97. The parameter range is therefore 0 to 97 in both directions, which the callers'
    // limits rely on.
    std::vector<double> knots(4, 0.0);
    for (int i = 1; i < n - 3; ++i) knots.push_back(i);
    knots.insert(knots.end(), 4, n - 3.0);
    Array2D<Vector3D> points(n, n);
    Array2D<double> weights(n, n, 1.0);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            points(i, j) = {i * 1.0, j * 1.0, 3 * std::sin(i * 0.21) * std::cos(j * 0.17)};
            // Weights stay between 0.75 and 1.25, so they are positive throughout.
            weights(i, j) = 1 + 0.25 * std::sin(i + 2.0 * j);
        }
    // The non-rational case passes an empty weight array instead of one filled with ones.
    return std::make_shared<BSplineSurface>(KnotVector(3, knots), KnotVector(3, knots), points,
                                            rational ? weights : Array2D<double>());
}

std::vector<Vector2D> RandomParameters(double lo, double hi, int count) {
    // The fixed seed repeats the same sequence in each run, which keeps timings comparable. Both
    // coordinates are drawn from the same range.
    std::mt19937 random(42);
    std::uniform_real_distribution<double> value(lo, hi);
    std::vector<Vector2D> result;
    // C++ leaves the order of the two draws open, so compilers may differ in which one becomes X.
    for (int i = 0; i < count; ++i) result.emplace_back(value(random), value(random));
    return result;
}

void BM_BSplineSurfaceEvaluate(benchmark::State& state) {
    auto surface = BicubicSurface(state.range(0) != 0);
    // Covers the surface's whole parameter range.
    auto parameters = RandomParameters(0, 97, 4096);
    std::size_t k = 0;
    for (auto _ : state) {
        // The mask wraps the index without a division and works because 4096 is a power of two: k
        // = 4096 reads entry 0 again. Changing the count means changing the mask, and the new
        // count must be a power of two as well.
        const Vector2D& uv = parameters[k++ & 4095];
        benchmark::DoNotOptimize(surface->Evaluate(uv.X, uv.Y));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BSplineSurfaceEvaluate)->Arg(0)->Arg(1)->ArgName("rational");

// Projection of surface points with a hint 0.01 parameter units away (a neighbouring boundary point).
void ProjectWithHint(benchmark::State& state, const BrepSurface& surface, double lo, double hi) {
    auto parameters = RandomParameters(lo, hi, 1024);
    std::vector<Vector3D> points;
    // Points are evaluated before the timed loop, so that only the projection is measured.
    for (const Vector2D& uv : parameters) points.push_back(surface.Evaluate(uv.X, uv.Y));
    std::size_t k = 0;
    for (auto _ : state) {
        std::size_t i = k++ & 1023;
        benchmark::DoNotOptimize(surface.Project(points[i], parameters[i] + Vector2D(0.01, -0.01)));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_BSplineSurfaceProjectWithHint(benchmark::State& state) {
    auto surface = BicubicSurface(state.range(0) != 0);
    // Staying one unit away from the ends of 0 to 97 keeps the shifted hints in range: the lowest
    // possible v hint is 0.99.
    ProjectWithHint(state, *surface, 1, 96);
}
BENCHMARK(BM_BSplineSurfaceProjectWithHint)->Arg(0)->Arg(1)->ArgName("rational");

void BM_BSplineSurfaceProjectWithoutHint(benchmark::State& state) {
    auto surface = BicubicSurface(false);
    auto parameters = RandomParameters(1, 96, 1024);
    std::vector<Vector3D> points;
    for (const Vector2D& uv : parameters) points.push_back(surface->Evaluate(uv.X, uv.Y));
    std::size_t k = 0;
    // The same points range as in the hinted case but with no starting parameter, so the two
    // figures show what a hint saves.
    for (auto _ : state) benchmark::DoNotOptimize(surface->Project(points[k++ & 1023], std::nullopt));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BSplineSurfaceProjectWithoutHint);

// Projection without hint of points evaluated at random parameters.
void EvaluateProject(benchmark::State& state, const BrepSurface& surface) {
    // The upper limit of 6 stays below a full turn of about 6.283, so no angle wraps round.
    auto parameters = RandomParameters(0, 6, 1024);
    std::size_t k = 0;
    for (auto _ : state) {
        const Vector2D& uv = parameters[k++ & 1023];
        // The evaluation is inside the timed loop here, so the figure covers both steps, unlike in
        // ProjectWithHint.
        benchmark::DoNotOptimize(surface.Project(surface.Evaluate(uv.X, uv.Y), std::nullopt));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_TorusEvaluateProject(benchmark::State& state) {
    // The temporary surface lives until the call returns, so the reference stays valid for the
    // whole loop.
    EvaluateProject(state, TorusSurface(Frame3D({1, 2, 3}, {0.2, 0.1, 1}, {1, 0, 0}), 10, 3));
}
BENCHMARK(BM_TorusEvaluateProject);

void BM_ConeEvaluateProject(benchmark::State& state) {
    EvaluateProject(state, ConeSurface(Frame3D({1, 2, 3}, {0.2, 0.1, 1}, {1, 0, 0}), 5, 0.3));
}
BENCHMARK(BM_ConeEvaluateProject);

// Adaptive sampling of a cubic curve through 200 points, model size about 200, default tolerance.
void BM_CurveAdaptiveSampling(benchmark::State& state) {
    std::vector<Vector3D> points;
    for (int i = 0; i < 200; ++i) points.push_back({i * 1.0, 10 * std::sin(i * 0.1), 5 * std::cos(i * 0.07)});
    auto curve = BSplineCurve::Interpolate(points, nullptr, 3);
    TessellationTolerance tolerance = TessellationTolerance::ForSize(200);
    std::vector<Vector3D> samples;
    for (auto _ : state) {
        // Clearing keeps the vector's capacity, so iterations after the first mostly measure
        // sampling and not memory allocation.
        samples.clear();
        curve->Sample(curve->Start(), curve->End(), tolerance, samples);
        benchmark::DoNotOptimize(samples.data());
    }
    // The number of samples from the last iteration, not a sum over all of them.
    state.counters["points"] = static_cast<double>(samples.size());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CurveAdaptiveSampling)->Unit(benchmark::kMicrosecond);

void BM_CircleSampling(benchmark::State& state) {
    CircleCurve circle(Frame3D(), 50);
    // The size of 100 is twice the 50 given to the circle.
    TessellationTolerance tolerance = TessellationTolerance::ForSize(100);
    std::vector<Vector3D> samples;
    for (auto _ : state) {
        samples.clear();
        circle.Sample(0, 2 * std::numbers::pi, tolerance, samples);
        benchmark::DoNotOptimize(samples.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CircleSampling);

// The face tessellator's order: boundary loop points, then a jittered parameter grid row by row,
// then the loop segments (outer boundary and a circular hole) as constraints.
void BM_TriangulatorGrid(benchmark::State& state) {
    const int total = static_cast<int>(state.range(0));
    // Rounded down: 100000 gives a side of 316, and 1000000 gives 1000.
    const int side = static_cast<int>(std::sqrt(static_cast<double>(total)));
    std::mt19937 random(7);
    std::uniform_real_distribution<double> jitter(-0.3, 0.3);
    std::vector<Vector2D> boundary, hole, grid;
    // Walks the unit square counter-clockwise with side points per edge. Each edge leaves its end
    // corner to the next one, so no corner appears twice: with side 316, k = 316 starts edge 1 at
    // (1, 0).
    for (int k = 0; k < 4 * side; ++k) {
        int edge = k / side;
        double s = static_cast<double>(k % side) / side;
        boundary.push_back(edge == 0   ? Vector2D(s, 0)
                           : edge == 1 ? Vector2D(1, s)
                           : edge == 2 ? Vector2D(1 - s, 1)
                                       : Vector2D(0, 1 - s));
    }
    for (int k = 0; k < 2 * side; ++k) {
        // The negative angle runs the hole clockwise, against the direction of the outer boundary.
        double angle = -2 * std::numbers::pi * k / (2 * side);
        hole.emplace_back(0.5 + 0.25 * std::cos(angle), 0.5 + 0.25 * std::sin(angle));
    }
    for (int i = 1; i < side; ++i)
        for (int j = 1; j < side; ++j) {
            // Odd rows run forward and even rows backward, so that successive points stay close
            // together even at a row change. A jitter of at most 0.3 of a cell keeps neighbours
            // apart and every point inside the square, at least 0.7 of a cell from its sides.
            double a = (i + jitter(random)) / side, b = ((i % 2 ? j : side - j) + jitter(random)) / side;
            double dx = a - 0.5, dy = b - 0.5;
            // Drops grid points in the hole, about a fifth of the square, so the real number of
            // points is below the benchmark's argument.
            if (dx * dx + dy * dy > 0.25 * 0.25) grid.emplace_back(a, b);
        }
    std::int64_t points = 0;
    for (auto _ : state) {
        // A fresh triangulation for each iteration, so setting it up is part of the measured time.
        ConstrainedDelaunay cdt({0, 0}, {1, 1});
        std::vector<int> outer, inner;
        for (const Vector2D& p : boundary) outer.push_back(cdt.AddPoint(p));
        for (const Vector2D& p : hole) inner.push_back(cdt.AddPoint(p));
        for (const Vector2D& p : grid) cdt.AddPoint(p);
        // Constraints take the indices AddPoint returned, so all points go in first. The modulo
        // joins the last point to the first and closes the loop.
        for (std::size_t k = 0; k < outer.size(); ++k) cdt.AddConstraint(outer[k], outer[(k + 1) % outer.size()]);
        for (std::size_t k = 0; k < inner.size(); ++k) cdt.AddConstraint(inner[k], inner[(k + 1) % inner.size()]);
        auto triangles = cdt.InsideTriangles();
        benchmark::DoNotOptimize(triangles.data());
        // Adds up the points really inserted, because the argument overstates them.
        points += static_cast<std::int64_t>(boundary.size() + hole.size() + grid.size());
    }
    state.SetItemsProcessed(points);
}
BENCHMARK(BM_TriangulatorGrid)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);

// Uniform random points in random order, with the square's sides as constraints.
void BM_TriangulatorRandomOrder(benchmark::State& state) {
    const int total = static_cast<int>(state.range(0));
    std::mt19937 random(11);
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<Vector2D> points;
    // Successive points lie anywhere in the square, so unlike in the grid case the previous point
    // says nothing about where the next one falls.
    for (int i = 0; i < total; ++i) points.emplace_back(unit(random), unit(random));
    std::int64_t processed = 0;
    for (auto _ : state) {
        ConstrainedDelaunay cdt({0, 0}, {1, 1});
        int corners[4];
        int c = 0;
        // The corners go in ahead of the random points, and their indices are kept for the four
        // side constraints.
        for (Vector2D p : {Vector2D(0, 0), Vector2D(1, 0), Vector2D(1, 1), Vector2D(0, 1)})
            corners[c++] = cdt.AddPoint(p);
        for (const Vector2D& p : points) cdt.AddPoint(p);
        for (int k = 0; k < 4; ++k) cdt.AddConstraint(corners[k], corners[(k + 1) % 4]);
        benchmark::DoNotOptimize(cdt.InsideTriangles().data());
        // Counts only the random points; the four corners are left out.
        processed += total;
    }
    state.SetItemsProcessed(processed);
}
BENCHMARK(BM_TriangulatorRandomOrder)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

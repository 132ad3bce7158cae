// Tessellation of generated models: wall time with one thread and with all cores, output
// triangles, triangles per second per core, and peak heap bytes per output triangle.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <map>
#include <new>
#include <memory>
#include <numbers>
#include <thread>

#include "brep/BSplineSurface.h"
#include "brep/BrepModel.h"
#include "brep/BrepTessellator.h"
#include "brep/CircleCurve.h"
#include "brep/CylinderSurface.h"
#include "brep/KnotVector.h"
#include "brep/LineCurve.h"
#include "brep/PlaneSurface.h"
#include "brep/SphereSurface.h"
#include "brep/TorusSurface.h"

// Heap accounting for the peak-memory figure. It runs only in an untimed pass: one shared
// counter touched by every allocation would serialise the threads being measured.
namespace {
std::atomic<bool> counting{false};
// Never reset to zero. A block counted in one pass and freed after it stays in this total, so Run
// measures the peak against the value read at the start of its pass.
std::atomic<std::int64_t> liveBytes{0};
std::atomic<std::int64_t> peakBytes{0};

// Takes a positive size from Allocate and a negative one from Release. With accounting off it
// returns before touching the shared totals, so timed runs pay only one relaxed load per call.
void Count(std::int64_t bytes) {
    if (!counting.load(std::memory_order_relaxed)) return;
    std::int64_t now = liveBytes.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    std::int64_t peak = peakBytes.load(std::memory_order_relaxed);
    // A failed exchange reloads peak with the value another thread stored, so the loop ends once
    // that value is at least now.
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

// Each block starts with a 16-byte header that holds the size counted for it (0 when it was
// allocated with the accounting off).
void* Allocate(std::size_t size) noexcept {
    // The header takes 16 bytes although a size_t needs fewer: the caller's pointer then keeps the
    // 16-byte alignment that malloc gives on 64-bit platforms.
    auto* block = static_cast<std::size_t*>(std::malloc(size + 16));
    if (!block) return nullptr;
    *block = counting.load(std::memory_order_relaxed) ? size : 0;
    Count(static_cast<std::int64_t>(*block));
    return reinterpret_cast<char*>(block) + 16;
}

// Steps back over the header to the pointer malloc returned, so p must come from Allocate. A
// header of 0 subtracts nothing: a block made before the accounting pass and freed during it
// cannot pull the total down.
void Release(void* p) noexcept {
    if (!p) return;
    auto* block = reinterpret_cast<std::size_t*>(static_cast<char*>(p) - 16);
    Count(-static_cast<std::int64_t>(*block));
    std::free(block);
}
}  // namespace

// Every unaligned form is replaced, not only the plain one: jemalloc defines them all, and a
// block from its nothrow or array form (std::stable_sort's buffer) must never reach Release.
// The aligned forms stay jemalloc's or the C++ library's, uncounted, and pair among themselves.
void* operator new(std::size_t size) {
    if (void* p = Allocate(size)) return p;
    throw std::bad_alloc();
}
// Goes through the plain form, so array blocks carry the same header and Release can take them.
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void operator delete(void* p) noexcept {
    Release(p);
}
void operator delete[](void* p) noexcept {
    Release(p);
}
// The size argument is not needed, because the header already holds what was counted.
void operator delete(void* p, std::size_t) noexcept {
    Release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    Release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    Release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    Release(p);
}

namespace tessaly::brep {
namespace {

constexpr double Pi = std::numbers::pi;

// A small builder of generated models.
class ModelBuilder {
public:
    BrepVertexPtr Vertex(const Vector3D& p) { return std::make_shared<BrepVertex>(p); }
    // The edge gets no curve and is described by its two end vertices alone.
    BrepEdgePtr Line(const BrepVertexPtr& a, const BrepVertexPtr& b) {
        return std::make_shared<BrepEdge>(nullptr, a, b);
    }
    // The angles are radians on the circle, measured from the frame's X axis. The vertices s and e
    // must lie at a0 and a1; nothing here checks that they do.
    BrepEdgePtr Arc(const Frame3D& frame, double radius, double a0, double a1, const BrepVertexPtr& s,
                    const BrepVertexPtr& e) {
        auto edge = std::make_shared<BrepEdge>(std::make_shared<CircleCurve>(frame, radius), s, e);
        edge->T0 = a0;
        edge->T1 = a1;
        return edge;
    }
    // A closed edge: one vertex, at angle zero on the frame's X axis, serves as both start and
    // end.
    BrepEdgePtr Circle(const Frame3D& frame, double radius) {
        auto v = Vertex(frame.ToWorld(radius, 0, 0));
        return std::make_shared<BrepEdge>(std::make_shared<CircleCurve>(frame, radius), v, v);
    }
    static BrepLoopPtr Loop(std::vector<BrepCoedge> coedges) {
        auto loop = std::make_shared<BrepLoop>();
        loop->Coedges = std::move(coedges);
        return loop;
    }
    // With sameSense false the face looks against its surface's normal, which the walls of drilled
    // holes need. The faces all carry the same id string.
    static BrepFacePtr Face(BrepSurfacePtr surface, std::vector<BrepLoopPtr> loops, bool sameSense = true) {
        auto face = std::make_shared<BrepFace>(std::move(surface), "#1", sameSense);
        face->Loops = std::move(loops);
        return face;
    }
    static BrepModel Single(std::vector<BrepFacePtr> faces, bool solid) {
        auto body = std::make_shared<BrepBody>();
        body->Faces = std::move(faces);
        body->IsSolid = solid;
        auto part = std::make_shared<BrepPart>();
        part->Bodies.push_back(body);
        BrepModel model;
        model.Placements.push_back({part, std::nullopt, Transform3D::Identity()});
        return model;
    }

    // A wavy bicubic patch of n x n control points.
    BrepModel Patch(int n) {
        // Clamped uniform knots, which need n of at least 4. For n = 100 there are 4 zeros, the 96
        // values 1 to 96 and 4 times 97: 104 knots, which is n plus degree 3 plus 1.
        std::vector<double> knots(4, 0.0);
        for (int i = 1; i < n - 3; ++i) knots.push_back(i);
        knots.insert(knots.end(), 4, static_cast<double>(n - 3));
        Array2D<Vector3D> points(n, n);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) points(i, j) = {i * 1.0, j * 1.0, 0.8 * std::sin(i * 0.7) * std::cos(j * 0.5)};
        auto s = std::make_shared<BSplineSurface>(KnotVector(3, knots), KnotVector(3, knots), points);
        Vector2D mn, mx;
        s->TryGetDomain(mn, mx);
        // The only loop follows the parameter domain the surface reports, so the face is the whole
        // untrimmed patch.
        return Single({Face(s, {BrepLoop::Natural(s, mn, mx)})}, false);
    }

    // Faces of a box.
    void Box(std::vector<BrepFacePtr>& faces, Vector3D at, Vector3D size) {
        BrepVertexPtr v[8];
        // The bits of i choose the corner: 1 adds the X size, 2 the Y size and 4 the Z size.
        // Corner 5 (4 + 1) is therefore at high X, low Y and high Z.
        for (int i = 0; i < 8; ++i)
            v[i] = Vertex({at.X + (i & 1 ? size.X : 0), at.Y + (i & 2 ? size.Y : 0), at.Z + (i & 4 ? size.Z : 0)});
        std::map<std::pair<int, int>, BrepEdgePtr> edges;
        // Finds or makes the edge between two corners. The sorted key gives neighbouring faces the
        // same edge object, which runs from the lower to the higher index. The flag tells whether
        // the face follows it that way: co(3, 1) uses edge 1-3 with false.
        auto co = [&](int a, int b) {
            auto key = std::make_pair(std::min(a, b), std::max(a, b));
            auto& e = edges[key];
            if (!e) e = Line(v[key.first], v[key.second]);
            return BrepCoedge(e, e->Start == v[a]);
        };
        // Each row goes counter-clockwise seen from outside and must match the normal of the same
        // index. Row 0 goes 0, 2, 3: first +Y, then +X, whose cross product is -Z. Changing one
        // table alone would turn a face inside out.
        const int sides[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
        const Vector3D normals[6] = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}};
        for (int s = 0; s < 6; ++s) {
            const int* q = sides[s];
            auto plane =
                std::make_shared<PlaneSurface>(Frame3D(v[q[0]]->Point, normals[s], v[q[1]]->Point - v[q[0]]->Point));
            faces.push_back(Face(plane, {Loop({co(q[0], q[1]), co(q[1], q[2]), co(q[2], q[3]), co(q[3], q[0])})}));
        }
    }

    BrepModel SmallPlanarFaces(int count) {
        // Boxes add six faces at a time, so the list can overshoot and is then cut. For 10,000
        // faces, 1,667 boxes give 10,002 and the last two are dropped, which leaves the last box
        // open; the body is not marked as solid.
        std::vector<BrepFacePtr> faces;
        for (int i = 0; faces.size() < static_cast<std::size_t>(count); ++i)
            Box(faces, {(i % 40) * 2.0, (i / 40) * 2.0, 0}, {1, 1, 1});
        faces.resize(count);
        return Single(std::move(faces), false);
    }

    // Cylinder sides bounded by two circles each.
    BrepModel LargeCurvedFaces(int count) {
        std::vector<BrepFacePtr> faces;
        for (int i = 0; i < count; ++i) {
            // The cylinders are 24 across and stand 30 apart, 100 to a row, so they never touch.
            Frame3D bottom({(i % 100) * 30.0, (i / 100) * 30.0, 0}, {0, 0, 1}, {1, 0, 0});
            Frame3D top(bottom.ToWorld(0, 0, 40), {0, 0, 1}, {1, 0, 0});
            auto s = std::make_shared<CylinderSurface>(bottom, 12);
            // The bottom circle runs forward and the top one backward, which keeps the wall on the
            // left of both loops seen from outside. There are no end caps, so the body is not
            // solid.
            faces.push_back(Face(s, {Loop({{Circle(bottom, 12), true}}), Loop({{Circle(top, 12), false}})}));
        }
        return Single(std::move(faces), false);
    }

    // Spheres and tori in alternate columns, since a row holds an even 30. The faces have no loops
    // at all, so each covers its whole closed surface, with the sphere's poles and the torus's
    // seams.
    BrepModel Poles(int count) {
        std::vector<BrepFacePtr> faces;
        for (int i = 0; i < count; ++i) {
            Frame3D f({(i % 30) * 30.0, (i / 30) * 30.0, 0}, {0, 0, 1}, {1, 0, 0});
            if (i % 2 == 0)
                faces.push_back(Face(std::make_shared<SphereSurface>(f, 10), {}));
            else
                faces.push_back(Face(std::make_shared<TorusSurface>(f, 9, 3), {}));
        }
        return Single(std::move(faces), false);
    }

    // A plate with rounded vertical corners (fillets) and four drilled holes.
    BrepPartPtr DrilledPart(double seed) {
        // The seed only widens the plate; the depth, height and corner radius stay fixed.
        const double w = 60 + seed, d = 40, h = 10, r = 5;
        std::vector<BrepFacePtr> faces;
        // Outline corners: straight pieces and quarter arcs, counter-clockwise.
        struct Piece {
            bool arc;
            Vector3D a, b;
            // The centre and the two angles are used for arcs only; straight pieces leave them at
            // zero.
            Vector3D centre;
            double a0, a1;
        };
        // Each piece must end where the next begins, because the edges take their end vertex from
        // the next piece's a. With w = 60 the first arc has its centre at (55, 5): angle -Pi/2
        // gives (55, 0) and angle 0 gives (60, 5).
        std::vector<Piece> outline = {
            {false, {r, 0, 0}, {w - r, 0, 0}, {}, 0, 0},
            {true, {w - r, 0, 0}, {w, r, 0}, {w - r, r, 0}, -Pi / 2, 0},
            {false, {w, r, 0}, {w, d - r, 0}, {}, 0, 0},
            {true, {w, d - r, 0}, {w - r, d, 0}, {w - r, d - r, 0}, 0, Pi / 2},
            {false, {w - r, d, 0}, {r, d, 0}, {}, 0, 0},
            {true, {r, d, 0}, {0, d - r, 0}, {r, d - r, 0}, Pi / 2, Pi},
            {false, {0, d - r, 0}, {0, r, 0}, {}, 0, 0},
            {true, {0, r, 0}, {r, 0, 0}, {r, r, 0}, Pi, 3 * Pi / 2},
        };
        std::size_t n = outline.size();
        std::vector<BrepVertexPtr> lower(n), upper(n);
        for (std::size_t i = 0; i < n; ++i) {
            lower[i] = Vertex(outline[i].a);
            upper[i] = Vertex(outline[i].a + Vector3D(0, 0, h));
        }
        std::vector<BrepEdgePtr> bottomEdges(n), topEdges(n), verticals(n);
        for (std::size_t i = 0; i < n; ++i) {
            const Piece& p = outline[i];
            // Wraps round, so the last piece ends at the first vertex and the outline closes.
            std::size_t j = (i + 1) % n;
            verticals[i] = Line(lower[i], upper[i]);
            if (p.arc) {
                bottomEdges[i] = Arc(Frame3D(p.centre, {0, 0, 1}, {1, 0, 0}), r, p.a0, p.a1, lower[i], lower[j]);
                topEdges[i] =
                    Arc(Frame3D(p.centre + Vector3D(0, 0, h), {0, 0, 1}, {1, 0, 0}), r, p.a0, p.a1, upper[i], upper[j]);
            } else {
                bottomEdges[i] = Line(lower[i], lower[j]);
                topEdges[i] = Line(upper[i], upper[j]);
            }
        }
        std::vector<BrepCoedge> bottomLoop, topLoop;
        for (std::size_t i = 0; i < n; ++i) {
            // The bottom face looks down, so its outline is walked from the last edge to the
            // first, each one reversed. The top takes the same outline as it stands.
            bottomLoop.push_back({bottomEdges[n - 1 - i], false});
            topLoop.push_back({topEdges[i], true});
        }
        std::vector<BrepLoopPtr> bottomLoops{Loop(bottomLoop)}, topLoops{Loop(topLoop)};
        for (int k = 0; k < 4; ++k) {
            // k % 2 picks the X side and k / 2 the Y side. With w = 60 the centres are (12, 12),
            // (48, 12), (12, 28) and (48, 28).
            Vector3D c{12.0 + (w - 24) * (k % 2), 12.0 + (d - 24) * (k / 2), 0};
            Frame3D fb(c, {0, 0, 1}, {1, 0, 0}), ft(c + Vector3D(0, 0, h), {0, 0, 1}, {1, 0, 0});
            auto cb = Circle(fb, 4), ct = Circle(ft, 4);
            // The plate face and the hole's wall share each circle and use it in opposite
            // directions, as a closed solid requires. The wall passes sameSense false because its
            // outside is towards the axis.
            bottomLoops.push_back(Loop({{cb, true}}));
            topLoops.push_back(Loop({{ct, false}}));
            faces.push_back(
                Face(std::make_shared<CylinderSurface>(fb, 4), {Loop({{cb, false}}), Loop({{ct, true}})}, false));
        }
        faces.push_back(Face(std::make_shared<PlaneSurface>(Frame3D({0, 0, 0}, {0, 0, -1}, {1, 0, 0})), bottomLoops));
        faces.push_back(Face(std::make_shared<PlaneSurface>(Frame3D({0, 0, h}, {0, 0, 1}, {1, 0, 0})), topLoops));
        for (std::size_t i = 0; i < n; ++i) {
            const Piece& p = outline[i];
            std::size_t j = (i + 1) % n;
            // Along the bottom, up the next vertical, back along the top and down this piece's own
            // vertical: counter-clockwise seen from outside. The neighbouring side uses each
            // vertical the other way.
            auto loop =
                Loop({{bottomEdges[i], true}, {verticals[j], true}, {topEdges[i], false}, {verticals[i], false}});
            if (p.arc) {
                faces.push_back(
                    Face(std::make_shared<CylinderSurface>(Frame3D(p.centre, {0, 0, 1}, {1, 0, 0}), r), {loop}));
            } else {
                Vector3D dir = p.b - p.a;
                // Direction cross up points out of a counter-clockwise outline: for the first
                // piece, +X cross +Z gives -Y, away from the plate.
                Vector3D normal = Vector3D::Cross(dir, {0, 0, 1}).Normalized();
                faces.push_back(Face(std::make_shared<PlaneSurface>(Frame3D(p.a, normal, dir)), {loop}));
            }
        }
        auto body = std::make_shared<BrepBody>();
        body->Faces = std::move(faces);
        body->IsSolid = true;
        auto part = std::make_shared<BrepPart>();
        part->Bodies.push_back(body);
        return part;
    }

    BrepModel Assembly(int parts) {
        BrepModel model;
        for (int i = 0; i < parts; ++i) {
            // Both copies place the same part object, 30 apart in height, so 200 parts give 400
            // placements. Plates of equal width made for different i are still separate parts.
            auto part = DrilledPart(i % 7);
            for (int copy = 0; copy < 2; ++copy) {
                Transform3D t = Transform3D::Identity();
                t.Translation = {(i % 20) * 100.0, (i / 20) * 60.0, copy * 30.0};
                model.Placements.push_back({part, std::nullopt, t});
            }
        }
        return model;
    }
};

// Runs one tessellation per iteration on a fresh model (edge samplings are cached per model).
template <typename Make>
void Run(benchmark::State& state, Make make) {
    int threads = static_cast<int>(state.range(0));
    // An argument of 0 stands for all cores.
    if (threads == 0) threads = static_cast<int>(std::thread::hardware_concurrency());
    // The limit holds while this object lives, so it covers the accounting run below as well.
    tbb::global_control control(tbb::global_control::max_allowed_parallelism, threads);
    std::int64_t triangles = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Held by pointer so that the model can be destroyed while the timer is paused; a local
        // object would be freed inside the timed part.
        auto model = std::make_unique<BrepModel>(make());
        state.ResumeTiming();
        auto scene = BrepTessellator().ToScene(*model);
        state.PauseTiming();
        triangles = scene->Statistics.TriangleCount;
        scene.reset();
        model.reset();
        state.ResumeTiming();
    }
    // Peak heap per unique triangle, from one more run with the accounting on.
    double peakPerTriangle = 0;
    {
        // Built before the accounting starts, so the model's own blocks are not counted. What the
        // tessellation allocates is, including anything it caches in the model.
        auto model = make();
        counting.store(true);
        std::int64_t base = liveBytes.load();
        peakBytes.store(base);
        auto scene = BrepTessellator().ToScene(model);
        counting.store(false);
        // Counts a geometry once when neighbouring nodes share it, as placements of one part can.
        // Only the node just before is compared, so this relies on sharing nodes being adjacent.
        // Nodes with OwnEdges are left out.
        std::int64_t unique = 0;
        for (std::size_t i = 0; i < scene->Nodes().size(); ++i)
            if (!scene->Nodes()[i].OwnEdges && (i == 0 || scene->Nodes()[i].Geometry != scene->Nodes()[i - 1].Geometry))
                unique += scene->Nodes()[i].Geometry->TriangleCount();
        peakPerTriangle = unique > 0 ? static_cast<double>(peakBytes.load() - base) / static_cast<double>(unique) : 0;
    }
    state.counters["threads"] = threads;
    state.counters["triangles"] = static_cast<double>(triangles);
    // The library multiplies this value by the iterations and divides by the elapsed time, so it
    // must be the triangles of one iteration.
    state.counters["tri_per_s_per_core"] =
        benchmark::Counter(static_cast<double>(triangles) / threads, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peak_bytes_per_tri"] = peakPerTriangle;
}

void BM_BSplinePatch100(benchmark::State& state) {
    Run(state, [] { return ModelBuilder().Patch(100); });
}
void BM_SmallPlanarFaces10000(benchmark::State& state) {
    Run(state, [] { return ModelBuilder().SmallPlanarFaces(10000); });
}
void BM_LargeCurvedFaces8000(benchmark::State& state) {
    Run(state, [] { return ModelBuilder().LargeCurvedFaces(8000); });
}
void BM_ToriAndSpheres(benchmark::State& state) {
    Run(state, [] { return ModelBuilder().Poles(1000); });
}
// Here parts are shared between placements, so the triangle total and the unique count behind the
// peak figure can differ.
void BM_Assembly200x2(benchmark::State& state) {
    Run(state, [] { return ModelBuilder().Assembly(200); });
}

// Runs each case with one thread, then with all cores. Real time is needed because the default,
// the main thread's CPU time, would miss the work done on TBB's other threads.
#define TESSALY_THREADS ->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK(BM_BSplinePatch100) TESSALY_THREADS;
BENCHMARK(BM_SmallPlanarFaces10000) TESSALY_THREADS;
BENCHMARK(BM_LargeCurvedFaces8000) TESSALY_THREADS;
BENCHMARK(BM_ToriAndSpheres) TESSALY_THREADS;
BENCHMARK(BM_Assembly200x2) TESSALY_THREADS;

}  // namespace
}  // namespace tessaly::brep

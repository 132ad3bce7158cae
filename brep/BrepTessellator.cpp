/*
 * Turns a boundary model into a scene of triangles and lines. ToScene lists the faces of the
 * parts, Fit settles the tolerance, TessellateParts makes the triangles in batches on the thread
 * pool, and the edge lines and placement nodes follow. Faces are made in whatever order the
 * workers reach them but merged in face order, so thread timing does not reorder a mesh. The
 * stages share counters, hidden faces and the settled tolerance through members, so they have to
 * run in this order. A passed deadline cuts the work short and sets stopped_ instead of ending the
 * load with an error.
 */
#include "brep/BrepTessellator.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>
#include <unordered_map>

#include "brep/FaceTessellator.h"
#include "brep/ShellOrientation.h"
#include "common/Format.h"
#include "platform/Exceptions.h"
#include "scene/loading/LoadProgress.h"
#include "scene/loading/LoadReport.h"
#include "scene/loading/Mesh3DLimits.h"
#include "scene/loading/Mesh3DTrace.h"
#include "scene/model/GeometryMath.h"
#include "scene/presentation/Mesh3DAppearance.h"

namespace tessaly::brep {

namespace {

// One setting for the whole process, atomic because Finish reads it on pool threads while another
// thread may set it.
std::atomic<UncoloredFaceMode> uncoloredFaceMode{UncoloredFaceMode::ColorBeneath};

// "0.###"-style text: at most the given decimals, trailing zeros dropped, "." as the point.
std::string Decimals(double value, int decimals) {
    // printf would write these values in its own spelling, so they get fixed words.
    if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : (value > 0 ? "Infinity" : "-Infinity");
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    std::string s = text;
    // Zeros are stripped only behind a point, or "100" would become "1". With four decimals, 0.05
    // goes from "0.0500" to "0.05", and 2 from "2.0000" through "2." to "2".
    if (s.find('.') != std::string::npos) {
        while (!s.empty() && s.back() == '0') s.pop_back();
        if (!s.empty() && s.back() == '.') s.pop_back();
    }
    // A tiny negative value such as -0.00001 rounds to "-0.0000" and would otherwise be shown as
    // "-0".
    if (s == "-0") s = "0";
    return s;
}

bool Finite(const Vector3D& p) {
    return std::isfinite(p.X) && std::isfinite(p.Y) && std::isfinite(p.Z);
}

// The faces of one part within a batch, merged in face order as they finish.
struct Run {
    std::size_t Part = 0;
    std::atomic<std::size_t> Next{0};  // the first face of the batch not merged yet
    // One past the run's last face. Like Next, it counts from the start of the batch, not from the
    // start of the part.
    std::size_t End = 0;
    std::atomic<bool> Busy{false};  // a worker is merging
    std::int64_t Before = 0;        // the part's triangles before the batch
};

// Runs body(i) for i in [start, end) in parallel until the calling thread's load deadline has
// passed, before an iteration or within one (TimeoutError); returns false when it stopped
// iterations. Every thread runs its iterations under that deadline, so the tests deep inside a
// face's tessellation see it on the pool's threads too.
template <typename Body>
bool ParallelUntilDeadline(std::size_t start, std::size_t end, Body&& body) {
    // Null means that there is no time limit, and the test before each iteration is then skipped.
    const scene::LoadDeadline* deadline = scene::Mesh3DLimits::CurrentDeadline();
    std::atomic<bool> stop{false};
    tbb::parallel_for(tbb::blocked_range<std::size_t>(start, end), [&](const tbb::blocked_range<std::size_t>& r) {
        scene::WorkerDeadline adopted(deadline);
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
            // The return leaves this range only; the other ranges see the flag at their next
            // iteration. Relaxed order is enough, since the flag guards no other data.
            if (stop.load(std::memory_order_relaxed)) return;
            if (deadline && deadline->IsPast()) {
                stop.store(true, std::memory_order_relaxed);
                return;
            }
            // Only a timeout becomes a quiet stop. Another exception leaves the loop, and TBB
            // cancels the remaining work and rethrows it on the calling thread.
            try {
                body(i);
            } catch (const TimeoutError&) {
                stop.store(true, std::memory_order_relaxed);
                return;
            }
        }
    });
    return !stop.load();
}

}  // namespace

// A quarter turn about the X axis without a shift, used on the placements and annotations of a
// model that is not Y up.
const Transform3D BrepTessellator::ZUpToYUp{{1, 0, 0}, {0, 0, -1}, {0, 1, 0}, {0, 0, 0}};
// Components run from 0 to 1, so 36 of 255 is about 0.14, a dark grey. Edge lines take it, and so
// do annotations without a colour of their own.
const scene::Vector4 BrepTessellator::OwnEdgeColor{36.0f / 255, 36.0f / 255, 40.0f / 255, 1};

UncoloredFaceMode BrepTessellator::GetUncoloredFaceMode() noexcept {
    return uncoloredFaceMode.load();
}
// Finish reads the mode once for each part, so a change during a load reaches only the parts
// finished after it.
void BrepTessellator::SetUncoloredFaceMode(UncoloredFaceMode mode) noexcept {
    uncoloredFaceMode.store(mode);
}

// Scales both limits but caps the angle at about 0.5236 radians, which is 30 degrees. Factor 2 on
// Chord 0.1 and Angle 0.4 gives 0.2 and the cap. The angle may therefore stop growing, which is
// why Fit looks at the chord to see whether a tolerance really got coarser.
TessellationTolerance BrepTessellator::Coarser(const TessellationTolerance& tolerance, double factor) {
    constexpr double maximumAngle = 0.5235987755982988;
    double angle = factor * tolerance.Angle;
    return {factor * tolerance.Chord, angle > maximumAngle ? maximumAngle : angle};
}

// Lists the faces in body order, leaving out null bodies and null faces. The PartState constructor
// walks the part with the same rules to pair faces with bodies, so the two must change together.
// The entries hold plain pointers into the part, which has to outlive them.
std::vector<BrepTessellator::BodyFace> BrepTessellator::FacesOf(const BrepPart& part) {
    std::vector<BodyFace> faces;
    for (const auto& body : part.Bodies) {
        if (!body) continue;
        // Either empty, when no face is turned, or indexed by the face's position in the body,
        // null faces included.
        const std::vector<char> turned = ShellOrientation::AgainstShell(*body);
        for (std::size_t f = 0; f < body->Faces.size(); ++f)
            if (body->Faces[f]) faces.push_back({body.get(), body->Faces[f].get(), !turned.empty() && turned[f]});
    }
    return faces;
}

// Length of the diagonal of the box around the placed vertices, edge starts and mesh points. The
// inside of a curved face or edge is not sampled, so this is an estimate of the size, not a bound.
// Returns 0 when there is no finite point.
double BrepTessellator::Diagonal(const BrepModel& model) {
    // The corners of the placed points; min and max do not depend on the order the placements and
    // bodies are taken in, so they are taken on the pool.
    struct Box {
        // The box starts inside out, so the first point added sets both corners.
        Vector3D Lo{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                    std::numeric_limits<double>::infinity()};
        Vector3D Hi = -Lo;
        bool Any = false;
        void Add(const Transform3D& t, const Vector3D& p) {
            Vector3D q = t.Apply(p);
            if (!Finite(q)) return;  // a broken point must not spoil the size of the rest
            Any = true;
            Lo = {std::min(Lo.X, q.X), std::min(Lo.Y, q.Y), std::min(Lo.Z, q.Z)};
            Hi = {std::max(Hi.X, q.X), std::max(Hi.Y, q.Y), std::max(Hi.Z, q.Z)};
        }
        void Add(const Box& other) {
            if (!other.Any) return;
            Any = true;
            Lo = {std::min(Lo.X, other.Lo.X), std::min(Lo.Y, other.Lo.Y), std::min(Lo.Z, other.Lo.Z)};
            Hi = {std::max(Hi.X, other.Hi.X), std::max(Hi.Y, other.Hi.Y), std::max(Hi.Z, other.Hi.Z)};
        }
    };
    std::vector<Box> boxes(model.Placements.size());
    // Each placement writes only its own box, so no lock is needed. A part placed twice is
    // measured twice, because its transforms may differ.
    tbb::parallel_for(std::size_t{0}, model.Placements.size(), [&](std::size_t p) {
        const auto& placement = model.Placements[p];
        if (!placement.Part) return;
        const auto& t = placement.Transform;
        const auto& bodies = placement.Part->Bodies;
        boxes[p] = tbb::parallel_reduce(
            tbb::blocked_range<std::size_t>(0, bodies.size()), Box(),
            [&](const tbb::blocked_range<std::size_t>& r, Box box) {
                for (std::size_t b = r.begin(); b != r.end(); ++b) {
                    if (!bodies[b]) continue;
                    for (const auto& face : bodies[b]->Faces) {
                        if (!face) continue;
                        for (const auto& loop : face->Loops) {
                            if (!loop) continue;
                            if (loop->Vertex) box.Add(t, loop->Vertex->Point);
                            for (const auto& coedge : loop->Coedges)
                                if (coedge.Edge) box.Add(t, coedge.Edge->Start->Point);
                        }
                    }
                }
                return box;
            },
            [](Box a, const Box& b) {
                a.Add(b);
                return a;
            });
        // The mesh points come after the reduction, since its assignment replaces the whole box.
        for (const auto& mesh : placement.Part->Meshes)
            if (mesh)
                for (const auto& point : mesh->Points) boxes[p].Add(t, point);
    });
    Box all;
    for (const auto& box : boxes) all.Add(box);
    return all.Any ? (all.Hi - all.Lo).Length() : 0;
}

// Used when ToScene is given no tolerance. It follows the size of the placed model, not that of a
// single part.
TessellationTolerance BrepTessellator::DefaultTolerance(const BrepModel& model) {
    return TessellationTolerance::ForSize(Diagonal(model));
}

// Makes the triangles of one face into a mesh of its own and writes no member, so many workers can
// run it at once. Projected calls it too, just for the count. A failure is returned in the result;
// only running out of memory or time gets out as an exception.
BrepTessellator::FaceResult BrepTessellator::TessellateFace(const BodyFace& bodyFace,
                                                            const TessellationTolerance& tolerance) const {
    FaceResult result;
    // Holds the turned copy for as long as the reference below needs it. The merge goes on naming
    // the original face, so hidden faces can still be found by pointer.
    std::optional<BrepFace> turned;
    if (bodyFace.Turned) turned = ShellOrientation::Turned(*bodyFace.Face);
    const BrepFace& face = turned ? *turned : *bodyFace.Face;
    // The face's own colour goes before the body's. With neither, Color stays empty, so the
    // coincidence step can tell an uncoloured face, while the vertices still take the default
    // surface colour.
    result.Color = face.Color ? face.Color : bodyFace.Body->Color;
    scene::Vector4 colour = result.Color ? *result.Color : scene::Mesh3DAppearance::Current().SurfaceColor;
    try {
        FaceTessellator tessellator(tolerance);
        // A face its shell turned round is drawn so only when its own loops agree.
        tessellator.OrientByLoops(bodyFace.Turned);
        result.Done = tessellator.Tessellate(face, result.Mesh, colour);
        // The two turns cancel out: a face turned with its shell and then flipped back counts as
        // not turned, and one flipped only by the tessellator counts as turned.
        result.Turned = bodyFace.Turned != tessellator.Flipped();
        result.RepairedLoops = tessellator.RepairedLoops();
        result.Lost = tessellator.Lost();
    } catch (const std::bad_alloc&) {
        // This type derives from std::exception, so it must be caught first, or the handler below
        // would record it as one bad face.
        throw;
    } catch (const TimeoutError&) {
        throw;  // the load's time is up: the face is left out, not counted as failed
    } catch (const std::exception& e) {
        // One bad face never ends the load; what it wrote before failing is thrown away.
        scene::Mesh3DTrace::WriteLine("face " + face.Label + ": " + e.what(), "TessellateFace");
        result.Mesh = MeshBuilder();
        result.Done = false;
        // Tells Merge to append nothing and to leave the face out of the coincidence test.
        result.Threw = true;
        result.Lost = FaceTessellator::Loss::Error;
    }
    return result;
}

// The sink runs on the worker threads, several at a time, and gets the index into faces, not into
// the batch. False means that the deadline kept some faces from reaching the sink.
bool BrepTessellator::TessellateFaces(const std::vector<BodyFace>& faces, std::size_t start, std::size_t end,
                                      const TessellationTolerance& tolerance,
                                      const std::function<void(std::size_t, FaceResult&&)>& sink) {
    // Every worker's finished face counts, not only the faces of the loading thread.
    scene::LoadProgress* progress = scene::LoadProgress::Current();
    return ParallelUntilDeadline(start, end, [&](std::size_t i) {
        sink(i, TessellateFace(faces[i], tolerance));
        scene::LoadProgress::Step(progress, scene::LoadStage::Tessellating, finishedFaces_, totalFaces_);
    });
}

// Estimates the triangle count from an even sample of the faces, one in 32 and at most 2048, whose
// meshes are thrown away. Fewer than 8192 faces give a sample under 256, and the result 0 then
// means that there is no estimate.
double BrepTessellator::Projected(const TessellationTolerance& tolerance) {
    std::vector<BodyFace> pairs;
    for (const auto& faces : partFaces_) pairs.insert(pairs.end(), faces.begin(), faces.end());
    std::size_t c = pairs.size();
    std::size_t n = std::min<std::size_t>(c / 32, 2048);
    if (n < 256) return 0;
    // With 10000 faces, n is 312 and the stride 32, so the last face sampled is 311 * 32 = 9952,
    // still in range. The sum is then scaled by 10000 / 312.
    std::size_t stride = c / n;
    std::vector<std::int64_t> counts(n, 0);
    bool finished = ParallelUntilDeadline(
        0, n, [&](std::size_t i) { counts[i] = TessellateFace(pairs[i * stride], tolerance).Mesh.TriangleCount(); });
    // Samples that were not reached keep a count of 0, so the estimate is then too low.
    if (!finished) stopped_ = true;
    double sum = 0;
    for (auto count : counts) sum += static_cast<double>(count);
    return sum * static_cast<double>(c) / static_cast<double>(n);
}

// Copies a ready-made mesh into the part's builder, with the default surface colour when it has
// none. A mesh without points, or with more than int indexes can comfortably number, is left out.
void BrepTessellator::AddMesh(MeshBuilder& builder, const BrepMesh& mesh) {
    scene::Vector4 colour = mesh.Color ? *mesh.Color : scene::Mesh3DAppearance::Current().SurfaceColor;
    std::size_t count = mesh.Points.size();
    if (count == 0 || count > static_cast<std::size_t>(std::numeric_limits<int>::max() / 2)) return;
    std::vector<int> triangles;
    // Only whole triples count: of 8 indexes, 6 are used and the last two dropped.
    triangles.reserve(mesh.Triangles.size() / 3 * 3);
    for (std::size_t i = 0; i + 2 < mesh.Triangles.size(); i += 3) {
        int a = mesh.Triangles[i], b = mesh.Triangles[i + 1], c = mesh.Triangles[i + 2];
        auto in = [&](int k) { return k >= 0 && static_cast<std::size_t>(k) < count; };
        // Corners outside the points would read past the mesh: such triangles are left out.
        if (in(a) && in(b) && in(c)) triangles.insert(triangles.end(), {a, b, c});
    }
    std::vector<scene::Vector3> normals;
    // Stored normals are used only when there is one for each point. Otherwise they are computed
    // from the triangles kept above, so an index out of range never reaches that computation.
    if (mesh.Normals.size() == count) {
        normals.reserve(count);
        for (const auto& n : mesh.Normals) normals.push_back(n.ToVector3());
    } else {
        std::vector<scene::Vector3> positions;
        positions.reserve(count);
        for (const auto& p : mesh.Points) positions.push_back(p.ToVector3());
        normals = scene::GeometryMath::ComputeNormals(positions, triangles);
    }
    // The mesh numbers its points from 0, so each index is shifted past the vertices already
    // there. With base 100, triangle (0, 1, 2) becomes (100, 101, 102).
    int base = builder.VertexCount();
    for (std::size_t i = 0; i < count; ++i) {
        const auto& n = normals[i];
        builder.AddVertex(mesh.Points[i], {n.X, n.Y, n.Z}, colour);
    }
    for (std::size_t i = 0; i < triangles.size(); i += 3)
        builder.AddTriangle(base + triangles[i], base + triangles[i + 1], base + triangles[i + 2]);
}

// One part's output while its faces are merged in face order.
struct BrepTessellator::PartState {
    PartState(const BrepPart& part, const std::vector<BodyFace>& faces, double chord)
        : Part(&part), Faces(faces), Coincident(Builder, 2 * chord), Failures(part.Bodies.size()) {
        // Counts null bodies as well, so the stored value indexes both part.Bodies and Failures.
        std::size_t b = 0;
        for (const auto& body : part.Bodies) {
            if (body)
                for (const auto& face : body->Faces)
                    if (face) BodyIndex.push_back(b);
            ++b;
        }
    }

    const BrepPart* Part;
    // Refers to the part's entry in partFaces_, which must not be reassigned while the state
    // exists.
    const std::vector<BodyFace>& Faces;
    // Has to be declared before Coincident, which is constructed from it; members are initialized
    // in order of declaration.
    MeshBuilder Builder;
    CoincidentFaces Coincident;
    // Per body, the faces lost for each reason.
    std::vector<std::array<std::int64_t, FaceTessellator::LossKinds>> Failures;
    // For each entry of Faces, the index of its body within the part.
    std::vector<std::size_t> BodyIndex;
    const BrepBody* PreviousBody = nullptr;
    // Also the index in Faces of the next face to merge.
    std::size_t Merged = 0;
    std::int64_t Triangles = 0;  // of the faces merged (the builder goes when the part is finished)
    bool Finished = false;
    std::int64_t FailedFaces = 0;
    std::int64_t Slivers = 0;
    std::int64_t RepairedLoops = 0;
    std::int64_t TurnedFaces = 0;
};

// Appends the results [first, end) of the batch to the part, where local is the index in
// state.Faces of the first one. One part must never be merged by two threads at once; mergeReady
// ensures this with Busy. Calls must follow face order, as pieces and the recorded ranges build on
// what came before.
void BrepTessellator::Merge(PartState& state, std::vector<std::optional<FaceResult>>& results, std::size_t first,
                            std::size_t end, std::size_t local) {
    for (std::size_t i = first; i < end; ++i, ++local) {
        auto& result = results[i];
        if (!result) continue;  // stopped by the deadline; the caller marks the run
        const BodyFace& bf = state.Faces[local];
        MeshBuilder& builder = state.Builder;
        // The faces of a solid share one piece, which begins when the body changes. Each face of a
        // body that is not solid begins a piece of its own.
        if (!bf.Body->IsSolid || bf.Body != state.PreviousBody) builder.BeginPiece();
        state.PreviousBody = bf.Body;
        builder.BeginSurface();
        // Taken before the append, so that together with the counts after it they mark the face's
        // range in the builder.
        int firstVertex = builder.VertexCount();
        int firstTriangle = static_cast<int>(builder.TriangleCount());
        if (!result->Threw) {
            builder.Append(result->Mesh);
            state.Coincident.Add({bf.Face, result->Color, firstVertex, builder.VertexCount(), firstTriangle,
                                  static_cast<int>(builder.TriangleCount())});
        }
        // A sliver counts as done and is tallied apart, so it does not appear among the failures.
        if (result->Done && result->Lost == FaceTessellator::Loss::Sliver) ++state.Slivers;
        if (!result->Done) {
            // A lost face without a recorded reason is filed under NotFinite, so the counts by
            // reason add up to the number of failed faces.
            auto lost = result->Lost == FaceTessellator::Loss::None ? FaceTessellator::Loss::NotFinite : result->Lost;
            ++state.Failures[state.BodyIndex[local]][static_cast<std::size_t>(lost)];
            ++state.FailedFaces;
        }
        state.RepairedLoops += result->RepairedLoops;
        state.TurnedFaces += result->Turned ? 1 : 0;
        result.reset();  // released as soon as it is merged
    }
    // Moves past skipped faces as well, so later faces still match their entries in Faces.
    state.Merged = local;
    state.Triangles = state.Builder.TriangleCount();
}

// Builds the geometry of a part, once, after its last face. Coincident faces are settled first,
// while the builder holds just the faces whose ranges were recorded, and the ready-made meshes
// follow. Build consumes the builder, so nothing can be merged afterwards. The faces returned in
// hidden are later left out of the edge lines.
void BrepTessellator::Finish(PartState& state, std::shared_ptr<scene::MeshGeometry>& geometry,
                             std::unordered_set<const BrepFace*>& hidden) {
    state.Finished = true;
    hidden = state.Coincident.Resolve(GetUncoloredFaceMode());
    for (const auto& mesh : state.Part->Meshes) {
        if (!mesh) continue;
        state.Builder.BeginPiece();
        AddMesh(state.Builder, *mesh);
    }
    geometry = std::move(state.Builder).Build();
}

// Takes the body's name, then the part's, then a fixed text. A name made up only of blanks, tabs
// or line ends counts as missing.
std::string BrepTessellator::NameOf(const BrepBody& body, const BrepPart& part) {
    auto named = [](const std::optional<std::string>& name) {
        return name && name->find_first_not_of(" \t\r\n") != std::string::npos;
    };
    if (named(body.Name)) return *body.Name;
    if (named(part.Name)) return *part.Name;
    return "an unnamed part";
}

// Adds the part's counts to the totals of the whole run. These are plain members, so finishParts
// calls it from one thread, after its parallel loop has ended.
void BrepTessellator::CollectFailures(const PartState& state) {
    const BrepPart& part = *state.Part;
    for (std::size_t b = 0; b < part.Bodies.size(); ++b) {
        const auto& lost = state.Failures[b];
        // Besides keeping intact bodies out of the list, this skips null bodies, which have no
        // faces to lose, so the dereference below is never reached for them.
        if (std::all_of(lost.begin(), lost.end(), [](std::int64_t n) { return n == 0; })) continue;
        const BrepBody& body = *part.Bodies[b];
        losses_.push_back({NameOf(body, part), static_cast<std::int64_t>(body.Faces.size()), lost});
    }
    failedFaces_ += state.FailedFaces;
    slivers_ += state.Slivers;
    repairedLoops_ += state.RepairedLoops;
    turnedFaces_ += state.TurnedFaces;
}

// Writes at most two warnings: one for boundaries and faces put right, and one for faces that are
// not drawn.
void BrepTessellator::ReportFailures() const {
    // Loops put in order and faces turned round with their shell: one line for both.
    const std::string loops =
        repairedLoops_ == 1
            ? std::string("the edges of one face boundary were listed out of order or turned the wrong way")
            : "the edges of " + std::to_string(repairedLoops_) +
                  " face boundaries were listed out of order or turned the wrong way";
    const std::string turned =
        turnedFaces_ == 1
            ? std::string("one face of a closed shell faced inward against the faces around it")
            : std::to_string(turnedFaces_) + " faces of closed shells faced inward against the faces around them";
    if (repairedLoops_ > 0 && turnedFaces_ > 0)
        scene::Mesh3DTrace::Warning(loops + ", and " + turned + "; both were put right", "Tessellate");
    else if (repairedLoops_ > 0)
        scene::Mesh3DTrace::Warning(loops + ", and were put right", "Tessellate");
    else if (turnedFaces_ > 0)
        scene::Mesh3DTrace::Warning(turned + (turnedFaces_ == 1 ? ", and was turned round" : ", and were turned round"),
                                    "Tessellate");
    if (losses_.empty()) return;
    // One line for the whole load, naming the first body that lost faces and saying why when every
    // lost face has the same reason.
    std::int64_t faces = 0;
    // Sums the lost faces by reason over the listed bodies. Bodies that lost nothing are not
    // listed, so the face count in the message covers the affected bodies, not the whole model.
    std::array<std::int64_t, FaceTessellator::LossKinds> lost{};
    for (const auto& loss : losses_) {
        faces += loss.Faces;
        for (std::size_t k = 0; k < lost.size(); ++k) lost[k] += loss.Lost[k];
    }
    std::int64_t total = 0;
    for (auto n : lost) total += n;
    std::string name = losses_.front().Name;
    if (losses_.size() == 2) name += " and one other part";
    // With three entries the text reads like "Bracket and 2 other parts". The count is of bodies,
    // since each entry stands for one body.
    if (losses_.size() > 2) name += " and " + std::to_string(losses_.size() - 1) + " other parts";
    // The total is above 0 here because each entry has at least one lost face. With 0, the first
    // test below would match for no reason.
    auto only = [&](FaceTessellator::Loss kind) { return lost[static_cast<std::size_t>(kind)] == total; };
    // The verb and pronouns follow the count of lost faces.
    const bool one = total == 1;
    std::string what;
    auto say = [&](std::string_view single, std::string_view many) { what = one ? single : many; };
    using Loss = FaceTessellator::Loss;
    if (only(Loss::NoBoundary))
        say(" could not be tessellated and is not drawn: it has no boundary",
            " could not be tessellated and are not drawn: they have no boundary");
    else if (only(Loss::OpenBoundary))
        say(" could not be tessellated and is not drawn: its boundary is not closed",
            " could not be tessellated and are not drawn: their boundaries are not closed");
    else if (only(Loss::BoundaryShrank))
        say(" could not be tessellated and is not drawn: its boundary shrank to nothing",
            " could not be tessellated and are not drawn: their boundaries shrank to nothing");
    else if (only(Loss::OffSurface))
        say(" could not be tessellated and is not drawn: its boundary does not lie on its surface",
            " could not be tessellated and are not drawn: their boundaries do not lie on their surfaces");
    else if (only(Loss::EnclosesNothing))
        say(" could not be tessellated and is not drawn: its boundary encloses nothing",
            " could not be tessellated and are not drawn: their boundaries enclose nothing");
    else if (only(Loss::NotFinite))
        say(" could not be tessellated and is not drawn: its geometry holds values that are not numbers",
            " could not be tessellated and are not drawn: their geometry holds values that are not numbers");
    else if (only(Loss::Error))
        say(" could not be tessellated and is not drawn: its geometry could not be evaluated",
            " could not be tessellated and are not drawn: their geometry could not be evaluated");
    else
        say(" could not be tessellated and is not drawn", " could not be tessellated and are not drawn");
    const std::string lostOf =
        faces == 1 ? "the one face of " : common::Format("{0:N0} of the {1:N0} faces of ", total, faces);
    scene::Mesh3DTrace::Warning(lostOf + name + what, "Tessellate");
}

// Makes the geometry of all parts at one tolerance. False means that the triangle limit was passed
// and a coarser run may still follow; the geometries are then incomplete, and Fit clears them
// before the next run. In the final round the excess is cut off instead, and the result is true.
bool BrepTessellator::TessellateParts(const std::vector<BrepPartPtr>& parts, const TessellationTolerance& tolerance,
                                      bool finalRound, std::vector<std::shared_ptr<scene::MeshGeometry>>& geometries) {
    // Faces of all parts go through the batches together, so that many small parts keep every
    // core busy; each part still merges its own faces in face order.
    std::vector<std::unique_ptr<PartState>> states(parts.size());
    std::vector<BodyFace> faces;
    std::vector<std::size_t> owner;  // part index of each face
    for (std::size_t p = 0; p < parts.size(); ++p) {
        // The same index p leads to a part's faces, state, geometry and hidden faces throughout.
        states[p] = std::make_unique<PartState>(*parts[p], partFaces_[p], tolerance.Chord);
        faces.insert(faces.end(), states[p]->Faces.begin(), states[p]->Faces.end());
        owner.insert(owner.end(), states[p]->Faces.size(), p);
    }
    std::size_t finished = 0;  // parts before this one are built
    // Builds the parts in parallel, passing over those already finished by mergeReady. Failures
    // are then collected one by one in part order, so the first body named in the warning does not
    // depend on thread timing.
    auto finishParts = [&](std::size_t upTo) {
        tbb::parallel_for(finished, upTo, [&](std::size_t p) {
            if (!states[p]->Finished) Finish(*states[p], geometries[p], hidden_[p]);
        });
        for (std::size_t p = finished; p < upTo; ++p) {
            CollectFailures(*states[p]);
            states[p].reset();
        }
        finished = upTo;
    };
    for (std::size_t s = 0; s < faces.size() && !budgetStop_; s += BatchSize) {
        std::size_t end = std::min(s + BatchSize, faces.size());
        // The batch's runs of faces of one part; a run merges its faces in order as they finish,
        // on whichever worker finds the next one ready, while the other faces are still made.
        std::vector<std::size_t> runOf(end - s);
        // Numbers the runs by counting changes of owner: owners 4, 4, 5, 5, 5 give 0, 0, 1, 1, 1,
        // so two runs.
        for (std::size_t i = s + 1; i < end; ++i) runOf[i - s] = runOf[i - s - 1] + (owner[i] != owner[i - 1]);
        std::vector<Run> runs(runOf.back() + 1);
        for (std::size_t i = s; i < end; ++i) {
            Run& run = runs[runOf[i - s]];
            if (i == s || owner[i] != owner[i - 1]) {
                run.Part = owner[i];
                run.Next = i - s;
                // A large part can spread over several batches, so only the triangles added since
                // this point are charged to this batch.
                run.Before = states[owner[i]]->Triangles;
            }
            run.End = i - s + 1;
        }
        std::vector<std::optional<FaceResult>> results(end - s);
        std::unique_ptr<std::atomic<bool>[]> ready(new std::atomic<bool>[end - s]);
        for (std::size_t i = 0; i < end - s; ++i) ready[i].store(false, std::memory_order_relaxed);
        // Merges as many faces of the run as are ready, in order, on the worker that has just
        // finished one. It stops at the first face still being made; the worker that makes that
        // face carries on from there.
        auto mergeReady = [&](Run& run) {
            PartState& state = *states[run.Part];
            for (;;) {
                // The exchange lets one worker in. Another one may leave at once, since its face
                // is already flagged and the worker inside looks again before it goes.
                if (run.Busy.exchange(true)) return;  // its merger takes this face too
                std::size_t next = run.Next.load();
                for (; next < run.End && ready[next].load(); ++next)
                    Merge(state, results, next, next + 1, state.Merged);
                run.Next.store(next);
                // A part is complete only when the faces of all its batches are merged. The
                // Finished test keeps a later worker that enters the ended run from building the
                // part twice.
                if (next == run.End && state.Merged == state.Faces.size() && !state.Finished)
                    Finish(state, geometries[run.Part], hidden_[run.Part]);
                // Busy is released before the second look at ready. The other way round, a face
                // flagged in between would find the run busy and be left waiting until the batch
                // ends. The hand-over relies on the default sequentially consistent order of these
                // atomics.
                run.Busy.store(false);
                // A face made ready after the look above finds the run busy and leaves it here.
                if (next == run.End || !ready[next].load()) return;
            }
        };
        const bool complete = TessellateFaces(faces, s, end, tolerance, [&](std::size_t i, FaceResult&& result) {
            // Stored before the flag is set, so a worker that sees the flag also sees the whole
            // result.
            results[i - s] = std::move(result);
            ready[i - s].store(true);
            mergeReady(runs[runOf[i - s]]);
        });
        if (!complete) stopped_ = true;
        // Faces the deadline left out are skipped by the merge.
        for (auto& run : runs) {
            PartState& state = *states[run.Part];
            // The workers are done by now, so Busy is not needed. Finished faces that come after
            // one the deadline left out are merged here, as mergeReady could not get past the gap.
            if (run.Next.load() < run.End) Merge(state, results, run.Next.load(), run.End, state.Merged);
            // Triangles count once for each placement: 500 new ones in a part placed four times
            // add 2000. A part without placements still counts once.
            producedTriangles_ +=
                (state.Triangles - run.Before) * std::max<std::int64_t>(1, placementCounts_[run.Part]);
        }
        doneFaces_ += static_cast<std::int64_t>(end - s);
        // Gives up at the first batch over the limit, leaving doneFaces_ to tell Fit how far the
        // run got.
        if (producedTriangles_ > triangleLimit_ && !finalRound) return false;
        // If the limit is passed only in the last batch, nothing remains to be left out, and the
        // run counts as complete.
        if (producedTriangles_ > triangleLimit_ && doneFaces_ < totalFaces_) {
            // Out of coarsening: the rest of the model is left out and the run reported cut short.
            budgetStop_ = true;
            stopped_ = true;
        }
        // Parts whose faces are all merged are built now (most were as their last face merged),
        // which frees their builders.
        std::size_t completeParts = end < faces.size() ? owner[end] : parts.size();
        // The owner of the next face is the first part still waiting for faces. If that is part 7,
        // parts 0 to 6 can be built.
        if (completeParts > finished) finishParts(completeParts);
    }
    // Covers what is left after a budget stop, and a model without any faces, whose parts may
    // still hold ready-made meshes.
    finishParts(parts.size());
    return true;
}

// Finds a tolerance that keeps the model within the triangle limit and returns one geometry for
// each part. A cheap estimate coarsens the tolerance first, and full runs then check it. Without
// fitToLimit there is a single run at the requested tolerance and no limit.
std::vector<std::shared_ptr<scene::MeshGeometry>> BrepTessellator::Fit(const std::vector<BrepPartPtr>& parts,
                                                                       const TessellationTolerance& requested,
                                                                       bool fitToLimit) {
    TessellationTolerance tolerance = requested;
    std::int64_t maximum = scene::Mesh3DLimits::MaximumTriangles();
    triangleLimit_ = fitToLimit ? std::max<std::int64_t>(1, maximum) : std::numeric_limits<std::int64_t>::max();
    if (fitToLimit) {
        std::optional<double> previous;
        for (int round = 0; round < 3; ++round) {
            double estimate = Projected(tolerance);
            // An estimate of 0 means that there were too few faces to sample, so the real run
            // decides.
            if (estimate <= static_cast<double>(triangleLimit_) || estimate <= 0) break;
            // If the last coarsening saved less than a fifth, more of it would cost accuracy for
            // little gain. From 10 million to 9 million is such a case, as 9 is above 8.
            if (previous && estimate > 0.8 * *previous) break;
            // Where the angle sets the step in both directions, the count falls with the square of
            // the factor, hence the root. An estimate of four times the limit gives factor 2, and
            // the bounds keep a round from changing too little or too much.
            double factor = std::clamp(std::sqrt(estimate / static_cast<double>(triangleLimit_)), 1.25, 8.0);
            auto candidate = Coarser(tolerance, factor);
            // A chord that does not grow, such as 0, would only repeat the same estimate.
            if (!(candidate.Chord > tolerance.Chord)) break;
            tolerance = candidate;
            simplified_ = true;
            previous = estimate;
        }
    }

    std::vector<std::shared_ptr<scene::MeshGeometry>> geometries(parts.size());
    // A run that goes over the limit is repeated coarser, at most three times; the last run stops
    // after the batch that passes the limit instead.
    bool finalRound = !fitToLimit;
    for (int round = 0;; ++round) {
        if (round >= 3) finalRound = true;
        // Everything a run counts starts afresh, or a rejected run would add to the next one's
        // totals and warnings. The flag simplified_ stays set, since the tolerance remains
        // coarser.
        producedTriangles_ = 0;
        doneFaces_ = 0;
        finishedFaces_ = 0;
        failedFaces_ = 0;
        slivers_ = 0;
        repairedLoops_ = 0;
        turnedFaces_ = 0;
        losses_.clear();
        budgetStop_ = false;
        hidden_.assign(parts.size(), {});
        std::fill(geometries.begin(), geometries.end(), nullptr);
        if (TessellateParts(parts, tolerance, finalRound, geometries)) break;
        // Scales the count up from the faces done to all of them: 6 million triangles after 2000
        // of 10000 faces project to 30 million.
        double projected = static_cast<double>(producedTriangles_) * static_cast<double>(totalFaces_) /
                           static_cast<double>(std::max<std::int64_t>(1, doneFaces_));
        double factor = std::clamp(std::sqrt(projected / static_cast<double>(triangleLimit_)), 1.25, 8.0);
        auto candidate = Coarser(tolerance, factor);
        if (candidate.Chord > tolerance.Chord) {
            tolerance = candidate;
            simplified_ = true;
        } else {
            // The tolerance cannot get coarser, so the next run accepts being cut off at the limit
            // instead of repeating in vain.
            finalRound = true;
        }
    }
    // Kept for the edges, so that the lines are sampled as finely as the faces they border.
    tolerance_ = tolerance;
    // Called after the loop, so that rejected runs report nothing.
    ReportFailures();
    scene::LoadReport::AddFacesLost(failedFaces_);
    scene::LoadReport::AddSlivers(slivers_);
    if (simplified_)
        scene::Mesh3DTrace::Warning(
            "this model has more surfaces than the triangle limit allows at its own tolerance, so it is drawn "
            "coarser, to " +
                Decimals(tolerance.Chord, 4) + " of a unit rather than " + Decimals(requested.Chord, 4),
            "Fit");
    return geometries;
}

// Builds the lines of a part from the edges of its visible faces, each edge once however many
// faces share it. Returns null when there is nothing to draw. The stopped flag is only ever raised
// here, so the caller has to clear it first.
std::shared_ptr<scene::MeshGeometry> BrepTessellator::Edges(const BrepPart& part,
                                                            const TessellationTolerance& tolerance,
                                                            const std::unordered_set<const BrepFace*>& hidden,
                                                            bool& stopped) {
    std::vector<BrepEdge*> edges;
    std::unordered_set<const BrepEdge*> seen, seams;
    for (const auto& body : part.Bodies) {
        if (!body) continue;
        for (const auto& face : body->Faces) {
            if (!face || hidden.count(face.get())) continue;
            std::unordered_set<const BrepEdge*> inFace;
            for (const auto& loop : face->Loops) {
                if (!loop) continue;
                for (const auto& coedge : loop->Coedges) {
                    BrepEdge* edge = coedge.Edge.get();
                    if (!edge) continue;
                    // An edge met twice within one face joins the face to itself, like the seam
                    // along a cylinder, and is not drawn.
                    if (!inFace.insert(edge).second) seams.insert(edge);
                    if (seen.insert(edge).second) edges.push_back(edge);
                }
            }
        }
    }
    // Done after the walk, because an edge is already in the list by the time its second use shows
    // it to be a seam.
    std::erase_if(edges, [&](const BrepEdge* e) { return seams.count(e) != 0; });
    // One slot for each edge, so the workers need no lock and the lines keep the order of the
    // edges. A slot left empty is skipped below.
    std::vector<std::shared_ptr<const BrepEdge::Sampling>> samplings(edges.size());
    bool finished = ParallelUntilDeadline(0, edges.size(), [&](std::size_t i) {
        try {
            samplings[i] = edges[i]->Sampled(tolerance);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception&) {
            // A broken edge is left out of the lines; its faces report their own failure.
        }
    });
    if (!finished) stopped = true;
    auto geometry = std::make_shared<scene::MeshGeometry>();
    for (std::size_t i = 0; i < samplings.size(); ++i) {
        if (scene::Mesh3DLimits::IsPastDeadline()) {
            stopped = true;
            break;
        }
        if (!samplings[i]) continue;
        const auto& points = *samplings[i]->Points;
        // Writes each segment as its own pair of positions: 4 points give 3 segments and 6
        // positions. A point that is not finite removes only the segments that touch it.
        for (std::size_t k = 0; k + 1 < points.size(); ++k) {
            if (!Finite(points[k]) || !Finite(points[k + 1])) continue;
            geometry->Positions.push_back(points[k].ToVector3());
            geometry->Positions.push_back(points[k + 1].ToVector3());
        }
    }
    if (geometry->Positions.empty()) return nullptr;
    geometry->PrimitiveKind = scene::MeshPrimitiveKind::Lines;
    geometry->Colors.assign(geometry->Positions.size(), OwnEdgeColor);
    return geometry;
}

// Gathers the annotations by colour into at most two nodes for each, one of lines and one of
// triangles. They belong to no placement, so the turn to Y up is their only transform.
void BrepTessellator::AddAnnotations(const BrepModel& model, scene::MeshScene& scene) {
    scene::Matrix4x4 transform =
        (model.UpAxis == scene::UpAxis::YUp ? Transform3D::Identity() : ZUpToYUp).ToMatrix4x4();
    std::vector<scene::Vector4> colours;
    for (const auto& a : model.Annotations) {
        scene::Vector4 c = a.Color ? *a.Color : OwnEdgeColor;
        // Keeps the colours in the order they are first met, so the nodes come out in the same
        // order each time.
        if (std::find(colours.begin(), colours.end(), c) == colours.end()) colours.push_back(c);
    }
    for (const auto& colour : colours) {
        for (int pass = 0; pass < 2; ++pass) {
            auto geometry = std::make_shared<scene::MeshGeometry>();
            for (const auto& a : model.Annotations) {
                if ((a.Color ? *a.Color : OwnEdgeColor) != colour) continue;
                for (const auto& p : pass == 0 ? a.LinePoints : a.TrianglePoints)
                    geometry->Positions.push_back(p.ToVector3());
            }
            if (geometry->Positions.empty()) continue;
            geometry->PrimitiveKind = pass == 0 ? scene::MeshPrimitiveKind::Lines : scene::MeshPrimitiveKind::Triangles;
            geometry->Colors.assign(geometry->Positions.size(), colour);
            // ToScene numbers its placements from 1, so the 0 here matches none of them.
            scene.AnnotationNodes().emplace_back(std::string(), std::move(geometry), 0, false, transform);
        }
    }
}

// Runs the whole conversion and returns the scene. Without a tolerance, one is derived from the
// model's size and may be coarsened to hold to the triangle limit; a given tolerance is used as it
// is, without a limit. Each part is tessellated once, and its placements share the geometry.
std::shared_ptr<scene::MeshScene> BrepTessellator::ToScene(const BrepModel& model,
                                                           std::optional<TessellationTolerance> tolerance) {
    auto scene = std::make_shared<scene::MeshScene>();
    scene->UpAxis = model.UpAxis;
    scene->Unit = model.Unit;
    auto parts = model.Parts();
    std::unordered_map<const BrepPart*, std::size_t> partIndex;
    for (std::size_t i = 0; i < parts.size(); ++i) partIndex.emplace(parts[i].get(), i);
    finishedFaces_ = 0;
    placementCounts_.assign(parts.size(), 0);
    // These counts weigh the triangles in TessellateParts, so they must be ready before Fit. A
    // placed part that Parts() does not list would make at() throw.
    for (const auto& placement : model.Placements)
        if (placement.Part) ++placementCounts_[partIndex.at(placement.Part.get())];
    partFaces_.assign(parts.size(), {});
    tbb::parallel_for(std::size_t{0}, parts.size(), [&](std::size_t i) { partFaces_[i] = FacesOf(*parts[i]); });
    // Needed before Fit, both for the progress and to project the triangle count of a run that
    // ended early.
    totalFaces_ = 0;
    for (const auto& faces : partFaces_) totalFaces_ += static_cast<std::int64_t>(faces.size());
    scene::LoadProgress::Report(scene::LoadStage::Tessellating, 0, totalFaces_);
    TessellationTolerance requested = tolerance ? *tolerance : DefaultTolerance(model);
    auto faceGeometry = Fit(parts, requested, !tolerance);
    std::vector<std::shared_ptr<scene::MeshGeometry>> edgeGeometry(parts.size());
    // Holds char rather than bool because workers write neighbouring entries at once, and a vector
    // of bool packs them into shared words.
    std::vector<char> edgesStopped(parts.size(), 0);
    // The edges of the parts are the last long step: their count is the finishing progress, and
    // putting the scene together one step more.
    scene::LoadProgress* progress = scene::LoadProgress::Current();
    const auto steps = static_cast<std::int64_t>(parts.size()) + 1;
    std::atomic<std::int64_t> edgedParts{0};
    scene::LoadProgress::Report(progress, scene::LoadStage::Finishing, 0, steps);
    // Has to follow Fit, which settles tolerance_ and fills hidden_.
    bool edgesFinished = ParallelUntilDeadline(0, parts.size(), [&](std::size_t i) {
        bool stopped = false;
        edgeGeometry[i] = Edges(*parts[i], tolerance_, hidden_[i], stopped);
        edgesStopped[i] = stopped;
        scene::LoadProgress::Step(progress, scene::LoadStage::Finishing, edgedParts, steps);
    });
    // Time can run out between parts, which the loop reports, or within the edges of one part,
    // which only its own flag shows.
    if (!edgesFinished || std::find(edgesStopped.begin(), edgesStopped.end(), 1) != edgesStopped.end()) stopped_ = true;

    std::int32_t k = 0;
    for (const auto& placement : model.Placements) {
        // Counted before the test for a missing part, so the number stays the placement's position
        // in the model, starting at 1.
        ++k;
        if (!placement.Part) continue;
        const std::size_t index = partIndex.at(placement.Part.get());
        Transform3D t = placement.Transform;
        if (model.UpAxis != scene::UpAxis::YUp) t = ZUpToYUp * t;
        scene::Matrix4x4 matrix = t.ToMatrix4x4();
        // The placement's own name goes before the part's.
        std::string name = placement.Name         ? *placement.Name
                           : placement.Part->Name ? *placement.Part->Name
                                                  : std::string();
        // Faces and lines become separate nodes with the same name, number and matrix; the flag
        // marks the node of lines. A part without one of the two simply gets no such node.
        if (faceGeometry[index]) scene->Add(scene::MeshNode(name, faceGeometry[index], k, false, matrix));
        if (edgeGeometry[index]) scene->Add(scene::MeshNode(name, edgeGeometry[index], k, true, matrix));
    }
    AddAnnotations(model, *scene);
    // Comes after the last node is added, so that the annotations are in the scene as well.
    scene->UpdateStatistics();
    scene::LoadProgress::Report(progress, scene::LoadStage::Finishing, steps, steps);
    // Records both chords in the scene itself, so the coarser drawing can be seen there and not
    // only in the trace.
    if (simplified_)
        scene->Metadata.Set("Simplified", "drawn to " + Decimals(tolerance_.Chord, 3) + " rather than " +
                                              Decimals(requested.Chord, 3) +
                                              " of a unit, to hold to the triangle limit");
    return scene;
}

}  // namespace tessaly::brep

#pragma once
// Boundary-representation items read into kernel bodies: solids, shells, shell-based surface
// models and geometric sets of surfaces, with faces, loops, edges and vertices. Vertices and edges
// are cached per (length factor, instance number) and shared by every face that uses them.
#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "brep/BrepModel.h"
#include "brep/BrepTopology.h"
#include "brep/MissingRecords.h"
#include "brep/PlaneSurface.h"
#include "scene/loading/LoadProgress.h"
#include "step/StepFile.h"
#include "step/StepRecordReader.h"
#include "step/detail/StepReading.h"
#include "step/StepGeometry.h"
#include "step/StepStyles.h"

namespace tessaly::step {

class StepParallelBodies;

// What one body or mesh item lost, or drew around defaults, for references that lead to records
// the file does not hold.
struct StepMissing {
    std::vector<std::int32_t> Records;  // the numbers referred to, each once
    brep::MissingRecordsPart Lost;      // the counts; the name and the record count are the caller's
    bool Any() const noexcept { return !Records.empty() || Lost.Any(); }
};

// The building's progress: the faces that the readers of one load read, on any thread, against
// the face records of the file.
class StepFaceProgress {
public:
    // Reports on the calling thread's progress scope, from whichever thread reads a face.
    explicit StepFaceProgress(const StepFile& file);
    StepFaceProgress(const StepFaceProgress&) = delete;
    StepFaceProgress& operator=(const StepFaceProgress&) = delete;
    void FaceRead();
    std::int64_t Total() const noexcept { return total_; }

private:
    scene::LoadProgress* scope_;
    std::int64_t total_ = 0;
    std::atomic<std::int64_t> read_{0};
};

class StepTopology {
public:
    // Nested oriented faces and shells deeper than this read as nothing.
    static constexpr int MaximumDepth = 64;

    StepTopology(StepFile& file, StepGeometry& geometry, const StepStyles& styles);
    // A reader for one body of a parallel build, over that body's own geometry reader.
    StepTopology(StepRecordReader& reader, StepGeometry& geometry, const StepStyles& styles);

    // One of the nine solid, shell and surface-model types.
    static bool IsBody(const StepEntity& instance);
    // The body of a representation item, or none (invisible, or no face read).
    brep::BrepBodyPtr Body(const StepEntity& item);
    // What the body or the meshes read last lost to records the file does not hold.
    const StepMissing& LastMissing() const noexcept { return lastMissing_; }

    // Tessellated solids, shells, triangulated faces and surface sets.
    bool IsMesh(const StepEntity& instance) const;
    // The meshes of a representation item: one per member of a tessellated solid or shell, else
    // at most one. An invisible item gives none and is counted hidden.
    std::vector<brep::BrepMeshPtr> Meshes(const StepEntity& item);
    // The mesh of one triangulated face or surface set, or none (invisible, no coordinates list,
    // or no valid triangle).
    brep::BrepMeshPtr Mesh(const StepEntity& instance);
    // Appends the triangle (a, b, c) unless two corners are equal or one lies outside 0 .. n-1.
    static void AddTriangle(std::vector<int>& triangles, std::int64_t a, std::int64_t b, std::int64_t c,
                            std::int64_t n);

    // Appends the faces of a shell (none adds nothing).
    void AddShell(const StepEntity* shell, bool reversed, std::vector<brep::BrepFacePtr>& faces);
    brep::BrepFacePtr Face(const StepEntity* face, bool reversed);
    // A face over a surface element of a geometric set, or none.
    brep::BrepFacePtr SurfaceFace(const StepEntity& element);
    std::vector<brep::BrepLoopPtr> CurveBounds(const StepEntity& element, const brep::BrepSurfacePtr& surface);
    std::vector<brep::BrepLoopPtr> RectangleBounds(const StepEntity& element, const brep::BrepSurfacePtr& surface);
    brep::BrepLoopPtr Loop(const StepEntity& bound);
    // The coedges in reverse order, each sense flipped.
    static std::vector<brep::BrepCoedge> Reverse(const std::vector<brep::BrepCoedge>& coedges);
    brep::BrepEdgePtr Edge(const StepValue& value);
    brep::BrepVertexPtr Vertex(const StepValue& value);
    // A plane through the outline of a face without a surface attribute, or none.
    static std::shared_ptr<const brep::PlaneSurface> PlaneOf(const std::vector<brep::BrepLoopPtr>& loops);

    const StepStyles& Styles() const noexcept { return styles_; }
    // Faces that bodies may still read in this load.
    std::int64_t FaceBudget() const noexcept { return faceBudget_; }
    std::int64_t FacesRead() const noexcept { return facesRead_; }
    std::int64_t FacesWithoutSurface() const noexcept { return facesWithoutSurface_; }
    std::int64_t EdgesWithoutCurve() const noexcept { return edgesWithoutCurve_; }
    std::int64_t HiddenItems() const noexcept { return hiddenItems_; }
    // Faces and shells skipped because they refer to themselves or nest too deep.
    std::int64_t Cycles() const noexcept { return cycles_; }

    // Counts every face this reader reads (none: not counted).
    void UseProgress(StepFaceProgress* progress) noexcept { progress_ = progress; }
    // Bodies read ahead whose vertices and edges this reader finds once they are taken over.
    void UseBodies(StepParallelBodies* bodies) noexcept { bodies_ = bodies; }
    // Appends the instance numbers of the vertices and edges read.
    void AddNumbers(std::vector<std::int32_t>& numbers) const;
    // Whether the reader of one body of a parallel build took no more faces and points than this
    // one may still take; TakeOver then counts what it read as read here.
    bool CanTakeOver(const StepTopology& body) const;
    void TakeOver(const StepTopology& body);

private:
    using Key = detail::ScaledKey;
    using KeyHash = detail::ScaledKeyHash;
    // Puts an oriented face or shell on the path; false (and counted) for a cycle or too deep.
    bool Enter(std::int32_t number);
    void Leave();
    // Takes one face from the load's budget, which bounds faces read through shared shells.
    bool TakeFace();
    // The surface's parameter rectangle, or for an extrusion of a bounded profile its profile range
    // by one vector length.
    static bool Domain(const brep::BrepSurface& surface, brep::Vector2D& min, brep::Vector2D& max);
    std::shared_ptr<const StepEntity> Find(const StepValue& value);
    brep::BrepBodyPtr ReadBody(const StepEntity& item);
    // Whether the value refers to a number no record of the file has; such a record is noted,
    // and the face being read is lost with it when it cannot be drawn without it.
    bool IsMissing(const StepValue& value, bool losesFace = true);
    void NoteMissing(std::int32_t number, bool losesFace);
    // Notes what the geometry reader met of missing records since it had met `before`.
    bool GeometryMissed(std::size_t before, bool losesFace);
    // Reads with the losses noted afresh, and keeps them as the last ones.
    template <typename Read>
    auto Tracked(Read&& read);
    std::vector<brep::BrepMeshPtr> ReadMeshes(const StepEntity& item);

    const StepFile& file_;
    StepRecords records_;
    StepParallelBodies* bodies_ = nullptr;
    StepFaceProgress* progress_ = nullptr;
    StepGeometry& geometry_;
    const StepStyles& styles_;
    std::unordered_map<Key, brep::BrepVertexPtr, KeyHash> vertices_;
    std::unordered_map<Key, brep::BrepEdgePtr, KeyHash> edges_;
    // Oriented faces and shells on the current path.
    std::vector<std::int32_t> path_;
    // Shells already read into the body being made, by number and reversed flag.
    std::unordered_set<std::int64_t> bodyShells_;
    std::int64_t faceBudget_;
    // Coordinate entries and triangle corners that meshes may still read in this load; bounds
    // items that share one large face or surface set.
    std::int64_t meshBudget_;
    bool meshBudgetReported_ = false;
    bool budgetReported_ = false;
    std::int64_t facesRead_ = 0;
    std::int64_t facesWithoutSurface_ = 0;
    std::int64_t edgesWithoutCurve_ = 0;
    std::int64_t hiddenItems_ = 0;
    std::int64_t cycles_ = 0;
    // The losses of the body or meshes being read, and of the last ones read.
    StepMissing missing_;
    StepMissing lastMissing_;
    // The face being read refers to a record the file does not hold.
    bool faceMissing_ = false;
    // Edges and vertices that came to nothing for a missing record: a face that meets them again
    // in the cache is lost the same way (the geometry reader names such a surface again itself).
    std::unordered_set<std::int32_t> lostToMissing_;
};

}  // namespace tessaly::step

#pragma once
// Turns a B-rep model into a mesh scene: faces of each part in parallel batches merged in face
// order (the output does not depend on scheduling), uncoloured faces resolved against coloured
// ones, the model's own edges as lines, annotations, and a tolerance fitted to the triangle limit.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "brep/BrepModel.h"
#include "brep/CoincidentFaces.h"
#include "brep/FaceTessellator.h"
#include "brep/MeshBuilder.h"
#include "brep/TessellationTolerance.h"
#include "brep/Transform3D.h"
#include "scene/model/MeshGeometry.h"
#include "scene/model/MeshScene.h"

namespace tessaly::scene {
class LoadDeadline;
}

namespace tessaly::brep {

class BrepTessellator {
public:
    struct BodyFace {
        const BrepBody* Body = nullptr;
        const BrepFace* Face = nullptr;
        // The face's loops run against the rest of its closed shell: it is read turned round.
        bool Turned = false;
    };

    struct FaceResult {
        MeshBuilder Mesh;
        BrepColor Color;
        bool Done = false;
        bool Threw = false;
        // Why the face is not drawn (None when it is).
        FaceTessellator::Loss Lost = FaceTessellator::Loss::None;
        // Loops whose edges had to be put in order or turned.
        int RepairedLoops = 0;
        // Drawn the other way round from its flag: its shell and its own loops say so.
        bool Turned = false;
    };

    // Faces per parallel batch; results are held for one batch at a time.
    static constexpr std::size_t BatchSize = 4096;

    // The process-wide treatment of uncoloured faces (ColorBeneath until the settings store another).
    static UncoloredFaceMode GetUncoloredFaceMode() noexcept;
    static void SetUncoloredFaceMode(UncoloredFaceMode mode) noexcept;
    // (x, y, z) -> (x, z, -y).
    static const Transform3D ZUpToYUp;
    // Colour of the model's own edges and of annotations that have none.
    static const scene::Vector4 OwnEdgeColor;

    // The scene of a model; with no tolerance the default one is fitted to the triangle limit.
    std::shared_ptr<scene::MeshScene> ToScene(const BrepModel& model,
                                              std::optional<TessellationTolerance> tolerance = std::nullopt);

    static TessellationTolerance DefaultTolerance(const BrepModel& model);
    // Chord times factor; angle times factor, at most 30 degrees.
    static TessellationTolerance Coarser(const TessellationTolerance& tolerance, double factor);

    // A face was left out because the load deadline or the triangle limit cut the run short.
    bool Stopped() const noexcept { return stopped_; }
    // The tolerance was coarsened to hold to the triangle limit.
    bool Simplified() const noexcept { return simplified_; }
    const TessellationTolerance& Tolerance() const noexcept { return tolerance_; }
    // Faces that could not be tessellated, over all parts.
    std::int64_t FailedFaces() const noexcept { return failedFaces_; }
    // Faces narrower than the tolerance (drawn as a strip or not at all; not failures).
    std::int64_t Slivers() const noexcept { return slivers_; }
    // Face loops whose edges were put in order or turned before sampling.
    std::int64_t RepairedLoops() const noexcept { return repairedLoops_; }
    // Faces of closed shells drawn turned round because they faced against their shell.
    std::int64_t TurnedFaces() const noexcept { return turnedFaces_; }

    // The name a warning gives a body: its own, else its part's, else "an unnamed part".
    static std::string NameOf(const BrepBody& body, const BrepPart& part);

    // One face into its own builder; per-face failures are caught and reported in the result.
    FaceResult TessellateFace(const BodyFace& bodyFace, const TessellationTolerance& tolerance) const;
    static double Diagonal(const BrepModel& model);

private:
    struct PartState;

    std::vector<std::shared_ptr<scene::MeshGeometry>> Fit(const std::vector<BrepPartPtr>& parts,
                                                          const TessellationTolerance& requested, bool fitToLimit);
    double Projected(const TessellationTolerance& tolerance);
    // False when the triangle budget ran out part way and the caller may coarsen and run again.
    bool TessellateParts(const std::vector<BrepPartPtr>& parts, const TessellationTolerance& tolerance, bool finalRound,
                         std::vector<std::shared_ptr<scene::MeshGeometry>>& geometries);
    static void Merge(PartState& state, std::vector<std::optional<FaceResult>>& results, std::size_t first,
                      std::size_t end, std::size_t local);
    static void Finish(PartState& state, std::shared_ptr<scene::MeshGeometry>& geometry,
                       std::unordered_set<const BrepFace*>& hidden);
    // Notes the bodies of a finished part that lost faces, for the load's one warning.
    void CollectFailures(const PartState& state);
    void ReportFailures() const;
    // Hands each face's result to the sink on the worker that made it; false when the deadline
    // left faces out.
    bool TessellateFaces(const std::vector<BodyFace>& faces, std::size_t start, std::size_t end,
                         const TessellationTolerance& tolerance,
                         const std::function<void(std::size_t, FaceResult&&)>& sink);
    static void AddMesh(MeshBuilder& builder, const BrepMesh& mesh);
    static std::shared_ptr<scene::MeshGeometry> Edges(const BrepPart& part, const TessellationTolerance& tolerance,
                                                      const std::unordered_set<const BrepFace*>& hidden, bool& stopped);
    static void AddAnnotations(const BrepModel& model, scene::MeshScene& scene);
    static std::vector<BodyFace> FacesOf(const BrepPart& part);

    std::int64_t totalFaces_ = 0;
    std::atomic<std::int64_t> finishedFaces_{0};  // of the current round, for the progress
    std::int64_t triangleLimit_ = 0;
    std::int64_t producedTriangles_ = 0;
    std::int64_t doneFaces_ = 0;
    std::int64_t failedFaces_ = 0;
    std::int64_t slivers_ = 0;
    std::int64_t repairedLoops_ = 0;
    std::int64_t turnedFaces_ = 0;
    // Per body that lost faces: its name, its face count, and the faces lost for each reason.
    struct Loss {
        std::string Name;
        std::int64_t Faces = 0;
        std::array<std::int64_t, FaceTessellator::LossKinds> Lost{};
    };
    std::vector<Loss> losses_;
    bool stopped_ = false;
    bool simplified_ = false;
    TessellationTolerance tolerance_;
    std::vector<std::int64_t> placementCounts_;
    // The faces of each part, in the order they are merged.
    std::vector<std::vector<BodyFace>> partFaces_;
    std::vector<std::unordered_set<const BrepFace*>> hidden_;
    bool budgetStop_ = false;
};

}  // namespace tessaly::brep

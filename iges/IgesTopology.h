#pragma once
// Faces, loops, edges and vertices of IGES trimmed and bounded surfaces and of B-rep solids.
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "brep/BrepModel.h"
#include "brep/BrepTopology.h"
#include "brep/MissingRecords.h"
#include "brep/Transform3D.h"
#include "iges/IgesFile.h"
#include "iges/IgesGeometry.h"

namespace tessaly::iges {

class IgesTopology {
public:
    IgesTopology(IgesFile& file, IgesGeometry& geometry) : file_(file), geometry_(geometry) {}

    brep::BrepFacePtr UntrimmedSurface(std::int32_t index, const brep::Transform3D& placement);
    brep::BrepFacePtr TrimmedSurface(std::int32_t index, const brep::Transform3D& placement);
    brep::BrepFacePtr BoundedSurface(std::int32_t index, const brep::Transform3D& placement);
    brep::BrepBodyPtr Solid(std::int32_t index, const brep::Transform3D& placement);

    // Faces that had no readable surface or boundary.
    std::int64_t FailedFaces() const noexcept { return failedFaces_; }
    // What faces and solids lost, or drew around defaults, for pointers past the entities of the
    // file (the name and the count of pointers left to the caller).
    const brep::MissingRecordsPart& Lost() const noexcept { return lost_; }

private:
    // Edges and vertices are shared by every use under the same placement, so a placed solid
    // keeps its faces joined.
    struct Key {
        std::int32_t List;
        std::int32_t Position;
        brep::Transform3D Placement;
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const noexcept {
            return brep::detail::HashCombine(
                k.Placement.Hash(), (static_cast<std::size_t>(k.List) << 32) ^ static_cast<std::size_t>(k.Position));
        }
    };

    // Adds the shell's faces; `misplaced` is set when its matrix is a default.
    void Shell(std::int32_t index, const brep::Transform3D& placement, std::vector<brep::BrepFacePtr>& faces,
               bool& misplaced);
    brep::BrepFacePtr TopologicalFace(std::int32_t index, const brep::Transform3D& placement, bool sameSense);
    brep::BrepLoopPtr TopologicalLoop(std::int32_t index, const brep::Transform3D& placement, bool outer);
    brep::BrepEdgePtr Edge(std::int32_t list, std::int32_t position, const brep::Transform3D& placement);
    brep::BrepVertexPtr Vertex(std::int32_t list, std::int32_t position, const brep::Transform3D& placement);
    // The cached entry of a list position under a placement (none included), else built once when
    // the position lies in the list.
    template <typename Result, typename Build>
    Result Cached(std::unordered_map<Key, Result, KeyHash>& cache, std::int32_t list, std::int32_t position,
                  const brep::Transform3D& placement, Build&& build);
    brep::BrepLoopPtr Boundary(std::int32_t index, const IgesGeometry::SurfaceEntry& surface,
                               const brep::Transform3D& placement, bool outer);
    brep::BrepLoopPtr BoundaryEntity(std::int32_t index, const brep::Transform3D& placement, bool outer);
    brep::BrepLoopPtr Natural(const IgesGeometry::SurfaceEntry& surface);
    // A flat bilinear patch (a polynomial degree-1 B-spline over four corners in one plane, as
    // faceted files write a triangle or a quadrilateral) as the planar polygon of its distinct
    // corners, so that it draws as that polygon; null for any other surface.
    brep::BrepFacePtr FlatPatch(std::int32_t index, const IgesGeometry::SurfaceEntry& surface);
    brep::BrepFacePtr Face(std::int32_t entity, std::int32_t surfaceEntity, const IgesGeometry::SurfaceEntry& surface,
                           bool sameSense, std::vector<brep::BrepLoopPtr> loops);
    brep::BrepFacePtr Skip() {
        ++failedFaces_;
        return nullptr;
    }
    // A face lost for a pointer past the file.
    brep::BrepFacePtr LoseFace() {
        ++lost_.Faces;
        return nullptr;
    }
    // A face that could not be built: lost for a pointer past the file when reading it met one
    // since `before`, else counted as failed.
    brep::BrepFacePtr Failed(std::int64_t before) { return geometry_.Defaulted() > before ? LoseFace() : Skip(); }
    // A face built: one that met a pointer past the file since `before` may be shaped wrongly.
    brep::BrepFacePtr Built(brep::BrepFacePtr face, std::int64_t before) {
        if (face && geometry_.Defaulted() > before) ++lost_.ShapedFaces;
        return face;
    }

    IgesFile& file_;
    IgesGeometry& geometry_;
    std::unordered_map<Key, brep::BrepEdgePtr, KeyHash> edges_;
    std::unordered_map<Key, brep::BrepVertexPtr, KeyHash> vertices_;
    std::int64_t failedFaces_ = 0;
    brep::MissingRecordsPart lost_;
    bool faceMissing_ = false;  // the face being read refers to an entity not in the file
    // Edge uses (list, position) that came to nothing for an entity not in the file.
    std::unordered_set<std::int64_t> lostEdges_;
};

}  // namespace tessaly::iges

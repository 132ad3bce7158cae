#pragma once
// Splits every part of a scene into connected pieces and computes the full displacement of
// every part, piece, vertex and edge line in the exploded view.
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "scene/detail/WeldTable.h"
#include "scene/model/MeshScene.h"
#include "scene/presentation/MeshEdgeGraph.h"

namespace tessaly::scene {

class MeshPieces {
public:
    // The welded points of a part with two or more pieces, on a fine and a coarse grid, with the
    // displacement of the piece each point belongs to.
    struct PartWeld {
        MeshWelder Fine;                     // fine cells -> welded point index
        MeshWeldGrid Near;                   // the coarse grid
        detail::CellTable NearCells;         // coarse cells -> welded point index (first met)
        std::vector<Vector3> CornerOffsets;  // per welded point
    };

    std::vector<Vector3> PartOffsets;
    std::vector<std::vector<Vector3>> VertexOffsets;      // per node; empty when none
    std::vector<std::vector<std::int32_t>> VertexPieces;  // per node; empty when none
    std::vector<std::int32_t> PieceParts;                 // entry k: part of piece id k + 1
    std::map<std::int32_t, PartWeld> Welds;
    std::int32_t PieceCount = 0;

    // Null scene is an argument error naming "scene".
    static std::shared_ptr<MeshPieces> Build(const std::shared_ptr<const MeshScene>& scene);
    static std::shared_ptr<MeshPieces> Build(const MeshScene* scene);

    static std::vector<Vector3> ComputePartOffsets(const MeshScene& scene);

    // Part index of a piece id, or -1.
    std::int32_t PartOfPiece(std::int32_t pieceId) const;
    // Displacement of a world-space point of a part.
    Vector3 OffsetAt(std::int32_t partIndex, Vector3 point) const;
    // A displacement per point of a line list (pairs of points), one outline never torn apart.
    std::vector<Vector3> LineOffsets(std::int32_t partIndex, std::span<const Vector3> points) const;

private:
    void Split(const MeshScene& scene, std::int32_t partIndex);
};

}  // namespace tessaly::scene

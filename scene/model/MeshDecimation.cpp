// Reduction of scenes and geometries to a triangle budget: points are subsampled, triangles are
// clustered on a uniform grid.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include "common/Format.h"
#include "scene/model/GeometryMath.h"
#include "scene/model/MeshGeometry.h"
#include "scene/model/MeshScene.h"

namespace tessaly::scene {

namespace {

// The smallest share DecimationTargets gives a kept node, unless the node's own weight or the
// whole budget is smaller.
constexpr std::int64_t NodeFloor = 64;
// 2097151, the largest value that fits in 21 bits. ClusterAt packs three cell coordinates of this
// width into one 64-bit key, so raising it would make neighbouring fields overlap.
constexpr std::int32_t LargestCell = (1 << 21) - 1;
// Grid sizes tried per geometry before the last resort.
constexpr int MaximumPasses = 12;

// Truncation toward zero, saturating, NaN as 0.
std::int64_t SaturatingInt(double value, std::int64_t largest = std::numeric_limits<std::int32_t>::max()) {
    // NaN has to go first: it fails both comparisons below and would reach the cast, which is
    // undefined for it.
    if (std::isnan(value)) return 0;
    if (value >= static_cast<double>(largest)) return largest;
    if (value <= 0) return 0;
    return static_cast<std::int64_t>(value);
}

// Gives a cell number from 0 to LargestCell for any float. NaN becomes cell 0, and infinities are
// cut to the 32-bit range before the integer cast, which would be undefined for them. Rounding can
// put a vertex slightly below the origin; -0.2 truncates to 0 and stays in the first cell.
std::int32_t CellCoordinate(float q) {
    double value = std::isnan(q) ? 0.0 : static_cast<double>(q);
    if (value >= 2147483648.0) value = 2147483647.0;
    auto cell = static_cast<std::int64_t>(std::trunc(std::max(value, -2147483648.0)));
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(cell, 0, LargestCell));
}

bool IsFinite(Vector3 p) {
    return std::isfinite(p.X) && std::isfinite(p.Y) && std::isfinite(p.Z);
}

// Skipping non-finite vertices keeps one stray infinity from stretching the box, and with it the
// cell size, beyond use.
Bounds3 FiniteBounds(const std::vector<Vector3>& positions) {
    Bounds3 bounds;
    for (const auto& p : positions)
        if (IsFinite(p)) bounds.Include(p);
    return bounds;
}

// Hashes the corners in the order given, so (1, 2, 3) and (3, 2, 1) get different hashes.
// ClusterAt therefore sorts the corners before it looks a triangle up.
struct PackedTriangleHash {
    std::size_t operator()(const MeshTriangleCorners& t) const noexcept {
        auto h = static_cast<std::uint64_t>(static_cast<std::uint32_t>(t.A)) * 0x9E3779B97F4A7C15ull;
        h ^= static_cast<std::uint64_t>(static_cast<std::uint32_t>(t.B)) + 0x7F4A7C159E3779B9ull + (h << 6) + (h >> 2);
        h ^= static_cast<std::uint64_t>(static_cast<std::uint32_t>(t.C)) + 0x94D049BB133111EBull + (h << 6) + (h >> 2);
        return static_cast<std::size_t>(h);
    }
};

}  // namespace

// Sends triangles to Cluster and points to Subsample, and only when the target is below the
// present count. A null geometry comes back as null.
std::shared_ptr<const MeshGeometry> MeshGeometry::Decimate(const std::shared_ptr<const MeshGeometry>& geometry,
                                                           std::int64_t target) {
    if (!geometry || target <= 0) return geometry;
    std::shared_ptr<MeshGeometry> reduced;
    if (geometry->PrimitiveKind == MeshPrimitiveKind::Triangles && target < geometry->TriangleCount())
        reduced = geometry->Cluster(target);
    else if (geometry->PrimitiveKind == MeshPrimitiveKind::Points &&
             target < static_cast<std::int64_t>(geometry->Positions.size()))
        reduced = geometry->Subsample(target);
    // A null from the reduction, as Cluster gives for positions without extent, means the caller
    // gets the original geometry back unreduced.
    return reduced ? reduced : geometry;
}

// Picks points at a fixed stride straight from Positions, without consulting Indices. With 10
// points and a target of 4 the stride is ceil(2.5) = 3 and points 0, 3, 6 and 9 are kept.
std::shared_ptr<MeshGeometry> MeshGeometry::Subsample(std::int64_t target) const {
    const auto n = static_cast<std::int64_t>(Positions.size());
    if (target <= 0 || target >= n) return nullptr;
    const std::int64_t step =
        std::max<std::int64_t>(1, SaturatingInt(std::ceil(static_cast<double>(n) / static_cast<double>(target))));
    // Division rounded up, so the last index read, (count - 1) * step, stays below n. Because step
    // is at least n / target, count does not exceed the target.
    const std::int64_t count = (n + step - 1) / step;
    auto result = std::make_shared<MeshGeometry>();
    result->PrimitiveKind = MeshPrimitiveKind::Points;
    result->Material = Material;
    result->Positions.reserve(static_cast<std::size_t>(count));
    for (std::int64_t k = 0; k < count; ++k) {
        result->Positions.push_back(Positions[static_cast<std::size_t>(k * step)]);
        // A colour array shorter than the positions repeats its last entry instead of being read
        // past its end.
        if (!Colors.empty())
            result->Colors.push_back(Colors[static_cast<std::size_t>(
                std::min<std::int64_t>(k * step, static_cast<std::int64_t>(Colors.size()) - 1))]);
    }
    return result;
}

std::shared_ptr<MeshGeometry> MeshGeometry::Cluster(std::int64_t target) const {
    const Bounds3 bounds = FiniteBounds(Positions);
    const Vector3 extent = bounds.Size();
    const float largest = std::max({extent.X, extent.Y, extent.Z});
    // Written as a negation so that a NaN extent is turned away along with a zero one.
    if (!(largest > 0) || target <= 0) return nullptr;

    auto cellFor = [&](std::int64_t cells) {
        return static_cast<float>(static_cast<double>(largest) / static_cast<double>(cells));
    };
    // A flat square sheet of N x N cells has about 2 * N * N triangles, hence the first guess of
    // sqrt(target / 2): a target of 10000 starts at 70 cells along the longest side. Small targets
    // start at 4.
    std::int64_t cells = std::max<std::int64_t>(4, SaturatingInt(std::sqrt(static_cast<double>(target) * 0.5)));
    // Search the grid size: coarser while a pass has too many triangles, finer while a pass has
    // none (a part thinner than a cell would vanish). `within` has the most triangles at or
    // under the target, `over` the fewest above it; lo and hi bracket the grid size.
    std::shared_ptr<MeshGeometry> within, over;
    // Zero means that this side of the bracket has not been found yet.
    std::int64_t lo = 0, hi = 0;
    for (int round = 0; round < MaximumPasses; ++round) {
        auto pass = ClusterAt(bounds.Min, cellFor(cells));
        const std::int64_t count = pass->TriangleCount();
        std::int64_t next = 0;
        if (count > target) {
            if (!over || count < over->TriangleCount()) over = pass;
            hi = cells;
            // On a surface the triangle count grows roughly with the square of the grid size, so
            // the square root of the overshoot gives the correction, and 0.95 aims a little low.
            // For 70 cells, a target of 10000 and a count of 14000, the ratio is 0.845 and the
            // next size is 56. The limits force a step down of at least one cell.
            double ratio = std::sqrt(static_cast<double>(target) / static_cast<double>(count));
            next = std::min(cells - 1,
                            std::max<std::int64_t>(lo + 1, SaturatingInt(static_cast<double>(cells) * ratio * 0.95)));
        } else {
            if (!within || count > within->TriangleCount()) within = pass;
            // The first pass with a positive count within the target ends the search; no further
            // passes try to get closer to the target.
            if (count > 0) break;
            lo = cells;
            // With an upper bound known, the search halves the gap: lo 4 and hi 10 give 7. Without
            // one it quadruples the grid size up to LargestCell. A next size that is not above lo
            // means the gap is closed or the cap is reached.
            next = hi > 0 ? lo + (hi - lo) / 2 : std::min<std::int64_t>(LargestCell, cells * 4);
            if (next <= lo) break;
        }
        // A one-cell grid that is still over the target yields 0 here, which ends the search.
        if (next < 1 || next == cells) break;
        cells = next;
    }
    if (within && within->TriangleCount() > 0) return within;
    if (!over) return within;
    // No grid size lands within the target with triangles left (a grid of one cell along the
    // longest side still keeps up to eight clusters): the first triangles of the finest pass
    // over it keep the budget whatever the shape.
    over->Indices.resize(static_cast<std::size_t>(target) * 3);
    // ClusterAt has already filled the normals from the full index list, and EnsureNormals does
    // nothing while any are present. Clearing them first makes it compute them again from the
    // resized list.
    over->Normals.clear();
    over->EnsureNormals();
    return over;
}

// One pass in two steps. Each finite vertex is assigned to the cluster of its grid cell, and the
// cluster's position becomes the mean of its vertices; then each triangle is rewritten in cluster
// numbers, and collapsed or repeated ones are dropped. PieceStarts and SurfaceStarts are not
// carried over, since they hold vertex indices of the source.
std::shared_ptr<MeshGeometry> MeshGeometry::ClusterAt(Vector3 origin, float cell) const {
    // The lower limit prevents a division by zero when the cell size has underflowed. The result
    // can still be infinite, and CellCoordinate absorbs the infinities and NaN that follow from
    // it.
    const float inverse = 1.0f / std::max(cell, std::numeric_limits<float>::denorm_min());
    std::vector<std::int32_t> clusterOf(Positions.size(), -1);
    std::unordered_map<std::uint64_t, std::int32_t> clusters;
    // The reservation is capped at about a million entries to limit memory taken up front; the map
    // can still grow past it.
    clusters.reserve(std::min<std::size_t>(Positions.size(), 1u << 20));
    std::vector<Vector3> sums;
    std::vector<std::int32_t> counts;
    auto result = std::make_shared<MeshGeometry>();
    for (std::size_t i = 0; i < Positions.size(); ++i) {
        const Vector3 p = Positions[i];
        if (!IsFinite(p)) continue;
        const Vector3 q = (p - origin) * inverse;
        // X takes bits 42 to 62, Y bits 21 to 41 and Z bits 0 to 20. Cell (1, 2, 3) becomes
        // 4398046511104 + 4194304 + 3 = 4398050705411.
        const auto key = (static_cast<std::uint64_t>(CellCoordinate(q.X)) << 42) |
                         (static_cast<std::uint64_t>(CellCoordinate(q.Y)) << 21) |
                         static_cast<std::uint64_t>(CellCoordinate(q.Z));
        // A new cluster takes the current length of sums as its number. The arrays extended below
        // must grow together, once per new cluster, or their entries would no longer belong to the
        // same cluster.
        auto [slot, added] = clusters.try_emplace(key, static_cast<std::int32_t>(sums.size()));
        if (added) {
            sums.push_back({});
            counts.push_back(0);
            // Colour and texture coordinates come from the first vertex in the cell and are not
            // averaged. A vertex beyond the end of a short array gets white or a default
            // coordinate.
            if (!Colors.empty()) result->Colors.push_back(i < Colors.size() ? Colors[i] : Vector4{1, 1, 1, 1});
            if (!TextureCoordinates.empty())
                result->TextureCoordinates.push_back(i < TextureCoordinates.size() ? TextureCoordinates[i] : Vector2{});
        }
        const std::int32_t c = slot->second;
        sums[static_cast<std::size_t>(c)] += p;
        ++counts[static_cast<std::size_t>(c)];
        clusterOf[i] = c;
    }
    result->Positions.resize(sums.size());
    // No count is zero here, because a cluster is created by a vertex that is counted at once.
    for (std::size_t c = 0; c < sums.size(); ++c)
        result->Positions[c] = sums[c] * (1.0f / static_cast<float>(counts[c]));

    // Keyed by sorted corners, so two triangles over the same three clusters count as one even
    // with opposite winding. The first one met stays, with its own winding.
    std::unordered_set<MeshTriangleCorners, PackedTriangleHash> seen;
    const std::int64_t triangles = TriangleCount();
    for (std::int64_t t = 0; t < triangles; ++t) {
        const std::int32_t a = Corner(3 * t, clusterOf), b = Corner(3 * t + 1, clusterOf),
                           c = Corner(3 * t + 2, clusterOf);
        // A triangle goes when a corner has no cluster, or when two corners fell into the same
        // cell and left it without area.
        if (a < 0 || b < 0 || c < 0 || a == b || b == c || a == c) continue;
        if (!seen.insert(Sorted(a, b, c)).second) continue;
        result->Indices.insert(result->Indices.end(), {a, b, c});
    }
    result->Material = Material;
    result->PrimitiveKind = MeshPrimitiveKind::Triangles;
    result->EnsureNormals();
    return result;
}

std::int32_t MeshGeometry::Corner(std::int64_t k, const std::vector<std::int32_t>& clusterMap) const {
    std::int64_t vertex = k;
    if (IsIndexed()) {
        if (k < 0 || k >= static_cast<std::int64_t>(Indices.size())) return -1;
        vertex = Indices[static_cast<std::size_t>(k)];
    }
    // Stored indices are not assumed to be in range; a bad one ends as -1 here, and ClusterAt then
    // drops its triangle.
    if (vertex < 0 || vertex >= static_cast<std::int64_t>(Positions.size()) ||
        vertex >= static_cast<std::int64_t>(clusterMap.size()))
        return -1;
    return clusterMap[static_cast<std::size_t>(vertex)];
}

MeshTriangleCorners MeshGeometry::Sorted(std::int32_t a, std::int32_t b, std::int32_t c) {
    // Three exchanges are enough: (9, 5, 2) becomes (5, 9, 2), then (5, 2, 9), then (2, 5, 9).
    if (a > b) std::swap(a, b);
    if (b > c) std::swap(b, c);
    if (a > b) std::swap(a, b);
    return {a, b, c};
}

void MeshGeometry::EnsureNormals() {
    // Existing normals are kept even if positions or indices have changed since, so a caller that
    // changes them must clear Normals first.
    if (!Normals.empty() || PrimitiveKind != MeshPrimitiveKind::Triangles) return;
    Normals = GeometryMath::ComputeNormals(Positions, Indices);
}

// The cost of a geometry against the scene budget, where a triangle and a point count the same.
// Lines weigh nothing, so scene decimation passes them through whole.
std::int64_t MeshScene::Weight(const MeshGeometry& geometry) {
    switch (geometry.PrimitiveKind) {
        case MeshPrimitiveKind::Triangles:
            return geometry.TriangleCount();
        case MeshPrimitiveKind::Points:
            return static_cast<std::int64_t>(geometry.Positions.size());
        default:
            return 0;
    }
}

std::vector<std::int64_t> MeshScene::DecimationTargets(const std::vector<std::int64_t>& weights, std::int64_t budget) {
    std::vector<std::int64_t> targets(weights.size(), 0);
    std::vector<std::size_t> weighted;
    for (std::size_t i = 0; i < weights.size(); ++i)
        if (weights[i] > 0) weighted.push_back(i);
    if (budget <= 0 || weighted.empty()) return targets;

    // Each kept node gets at least a small floor; when the floors of all nodes would not fit,
    // the smallest nodes are left out (their target stays 0).
    const std::int64_t floor = std::min(NodeFloor, budget);
    // The budget is positive here, so the floor is at least 1. A budget of 1000 keeps at most 1000
    // / 64 = 15 nodes; a budget of 40 lowers the floor to 40 and keeps one.
    const auto keep = static_cast<std::size_t>(std::max<std::int64_t>(1, budget / floor));
    if (weighted.size() > keep) {
        // The stable sort lets the earlier node win among equal weights. The second sort restores
        // node order once the choice is made.
        std::stable_sort(weighted.begin(), weighted.end(),
                         [&](std::size_t a, std::size_t b) { return weights[a] > weights[b]; });
        weighted.resize(keep);
        std::sort(weighted.begin(), weighted.end());
    }

    // Shares of what is left after the floors, until no share falls below its floor.
    std::vector<bool> fixed(weights.size(), false);
    std::int64_t remaining = budget;
    // 128 bits, because a budget multiplied by a weight can exceed 64.
    __int128 remainingWeight = 0;
    for (auto i : weighted) remainingWeight += weights[i];
    // Fixing a node at its floor shrinks the shares of the others, so the pass repeats until
    // nothing changes. Budget 1000 with weights 10, 100 and 10000: the first is fixed at 10, the
    // second at 64, and the third gets the remaining 926. The floors of the kept nodes fit the
    // budget together, so the last open node is never fixed and remainingWeight stays above zero
    // for the division.
    for (bool changed = true; changed;) {
        changed = false;
        for (auto i : weighted) {
            if (fixed[i]) continue;
            auto share = static_cast<std::int64_t>(static_cast<__int128>(remaining) * weights[i] / remainingWeight);
            const std::int64_t least = std::min(weights[i], floor);
            if (share < least) {
                fixed[i] = true;
                targets[i] = least;
                remaining -= least;
                remainingWeight -= weights[i];
                changed = true;
            }
        }
    }
    // These divisions round down, so the targets add up to the budget or slightly less.
    for (auto i : weighted) {
        if (!fixed[i])
            targets[i] = static_cast<std::int64_t>(static_cast<__int128>(remaining) * weights[i] / remainingWeight);
    }
    return targets;
}

std::shared_ptr<MeshScene> MeshScene::Decimate(std::int64_t budget) {
    // Needs a scene already owned by a shared_ptr; otherwise shared_from_this throws.
    auto self = shared_from_this();
    if (budget <= 0) return self;
    std::vector<std::int64_t> weights;
    weights.reserve(nodes_.size());
    std::int64_t total = 0;
    for (const auto& node : nodes_) {
        weights.push_back(Weight(*node.Geometry));
        total += weights.back();
    }
    if (total <= budget) return self;

    const auto targets = DecimationTargets(weights, budget);
    auto result = CopyHeader();
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        const auto& node = nodes_[i];
        if (weights[i] > 0 && targets[i] == 0) continue;  // left out: the budget has no room for it
        // Targets belong to nodes, so nodes sharing one geometry each get their own reduced copy.
        // Unreduced nodes go on sharing the original.
        auto geometry = weights[i] > targets[i] ? MeshGeometry::Decimate(node.Geometry, targets[i]) : node.Geometry;
        result->Add(MeshNode(node.Name, std::move(geometry), node.PartKey, node.OwnEdges, node.Transform));
    }
    result->annotationNodes_ = annotationNodes_;
    // Has to run before the metadata entry is written, which reads the new triangle count.
    result->UpdateStatistics();
    result->Metadata.Set("Simplified", common::Format("shown with {0:N0} of its {1:N0} triangles",
                                                      result->Statistics.TriangleCount, total));
    return result;
}

}  // namespace tessaly::scene

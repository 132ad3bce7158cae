#include "scene/render/detail/PickIndex.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "scene/MeshGeometry.h"
#include "common/Diagnostics.h"
#include "platform/ThreadPool.h"
#include "scene/MeshNode.h"

namespace tessaly::render::detail {

using scene::Vector3;

namespace {

constexpr std::uint32_t LeafSize = 4;

float Axis(Vector3 v, int axis) { return axis == 0 ? v.X : axis == 1 ? v.Y : v.Z; }

// Entry distance of the ray into a box within [tMin, tMax], or none.
bool EntersBox(const float* lo, const float* hi, const float* origin, const float* inverse, float tMin, float tMax,
               float& entry) {
    for (int k = 0; k < 3; ++k) {
        float a = (lo[k] - origin[k]) * inverse[k];
        float b = (hi[k] - origin[k]) * inverse[k];
        if (std::isnan(a) || std::isnan(b)) continue;  // the ray runs within the slab's plane
        if (a > b) std::swap(a, b);
        tMin = std::max(tMin, a);
        tMax = std::min(tMax, b);
        if (tMin > tMax) return false;
    }
    entry = tMin;
    return true;
}

}  // namespace

std::unique_ptr<PickIndex> PickIndex::Build(const scene::MeshScene& scene, const std::atomic<bool>& cancel) {
    auto index = std::unique_ptr<PickIndex>(new PickIndex());
    PickIndex& self = *index;
    const auto& nodes = scene.Nodes();
    auto pickable = [&](std::size_t i) {
        const scene::MeshNode& node = nodes[i];
        return node.Geometry && !node.OwnEdges && node.Geometry->PrimitiveKind == scene::MeshPrimitiveKind::Triangles &&
               !node.Geometry->Positions.empty() && scene.PartOf(static_cast<std::int64_t>(i)) >= 0;
    };
    std::size_t pointCount = 0, triangleCount = 0;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (!pickable(i)) continue;
        const scene::MeshGeometry& g = *nodes[i].Geometry;
        pointCount += g.Positions.size();
        triangleCount += (g.IsIndexed() ? g.Indices.size() : g.Positions.size()) / 3;
    }
    // Point and triangle numbers are 32-bit, as the GPU's indices are.
    if (pointCount >= 0xFFFFFFFFu || triangleCount >= 0xFFFFFFFFu) return nullptr;
    self.points_.reserve(pointCount);
    self.triangles_.reserve(triangleCount);
    self.nodeBase_.assign(nodes.size(), 0);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (!pickable(i)) continue;
        if (cancel.load(std::memory_order_relaxed)) return nullptr;
        const scene::MeshNode& node = nodes[i];
        const scene::MeshGeometry& g = *node.Geometry;
        const auto base = static_cast<std::uint32_t>(self.points_.size());
        const auto n = static_cast<std::uint32_t>(g.Positions.size());
        self.nodeBase_[i] = base;
        for (Vector3 p : g.Positions) self.points_.push_back(node.Transform.TransformPoint(p));
        const auto nodeIndex = static_cast<std::int32_t>(i);
        if (g.IsIndexed()) {
            // An index outside the positions draws vertex 0, as on the GPU.
            auto at = [&](std::int32_t k) { return base + (k >= 0 && static_cast<std::uint32_t>(k) < n ? k : 0); };
            for (std::size_t k = 0; k + 2 < g.Indices.size(); k += 3)
                self.triangles_.push_back({at(g.Indices[k]), at(g.Indices[k + 1]), at(g.Indices[k + 2]), nodeIndex});
        } else {
            for (std::uint32_t k = 0; k + 2 < n; k += 3)
                self.triangles_.push_back({base + k, base + k + 1, base + k + 2, nodeIndex});
        }
    }

    // Split at the median centroid along the widest axis: a balanced tree, depth about log2 of
    // the triangle count.
    const std::size_t count = self.triangles_.size();
    std::vector<Vector3> centres(count);
    for (std::size_t k = 0; k < count; ++k) {
        const Triangle& t = self.triangles_[k];
        centres[k] = (self.points_[t.A] + self.points_[t.B] + self.points_[t.C]) * (1.0f / 3);
    }
    std::vector<std::uint32_t> order(count);
    for (std::size_t k = 0; k < count; ++k) order[k] = static_cast<std::uint32_t>(k);
    self.tree_.reserve(count / LeafSize * 2 + 1);
    struct Range {
        std::uint32_t Begin, End, Parent;  // Parent: the node whose second child this is
    };
    constexpr std::uint32_t None = 0xFFFFFFFFu;
    std::vector<Range> stack;
    if (count > 0) stack.push_back({0, static_cast<std::uint32_t>(count), None});
    while (!stack.empty()) {
        if (cancel.load(std::memory_order_relaxed)) return nullptr;
        const Range range = stack.back();
        stack.pop_back();
        const auto at = static_cast<std::uint32_t>(self.tree_.size());
        if (range.Parent != None) self.tree_[range.Parent].Next = at;
        TreeNode node;
        float centreLo[3], centreHi[3];
        for (int k = 0; k < 3; ++k) {
            node.Min[k] = centreLo[k] = std::numeric_limits<float>::infinity();
            node.Max[k] = centreHi[k] = -std::numeric_limits<float>::infinity();
        }
        for (std::uint32_t k = range.Begin; k < range.End; ++k) {
            const Triangle& t = self.triangles_[order[k]];
            for (const std::uint32_t p : {t.A, t.B, t.C})
                for (int a = 0; a < 3; ++a) {
                    node.Min[a] = std::min(node.Min[a], Axis(self.points_[p], a));
                    node.Max[a] = std::max(node.Max[a], Axis(self.points_[p], a));
                }
            for (int a = 0; a < 3; ++a) {
                centreLo[a] = std::min(centreLo[a], Axis(centres[order[k]], a));
                centreHi[a] = std::max(centreHi[a], Axis(centres[order[k]], a));
            }
        }
        if (range.End - range.Begin <= LeafSize) {
            node.Next = range.Begin;
            node.Count = range.End - range.Begin;
            self.tree_.push_back(node);
            continue;
        }
        int axis = 0;
        for (int a = 1; a < 3; ++a)
            if (centreHi[a] - centreLo[a] > centreHi[axis] - centreLo[axis]) axis = a;
        const std::uint32_t middle = range.Begin + (range.End - range.Begin) / 2;
        std::nth_element(order.begin() + range.Begin, order.begin() + middle, order.begin() + range.End,
                         [&](std::uint32_t a, std::uint32_t b) { return Axis(centres[a], axis) < Axis(centres[b], axis); });
        self.tree_.push_back(node);
        // The first child follows its parent directly: take it next.
        stack.push_back({middle, range.End, at});
        stack.push_back({range.Begin, middle, None});
    }
    std::vector<Triangle> sorted(count);
    for (std::size_t k = 0; k < count; ++k) sorted[k] = self.triangles_[order[k]];
    self.triangles_ = std::move(sorted);
    return index;
}

std::optional<PickIndex::Hit> PickIndex::Cast(Vector3 origin, Vector3 direction, float tMin) const {
    if (tree_.empty()) return std::nullopt;
    const float o[3] = {origin.X, origin.Y, origin.Z};
    const float inverse[3] = {1 / direction.X, 1 / direction.Y, 1 / direction.Z};
    float best = std::numeric_limits<float>::infinity();
    const Triangle* found = nullptr;
    std::array<std::uint32_t, 128> stack;
    std::size_t depth = 0;
    float entry = 0;
    if (!EntersBox(tree_[0].Min, tree_[0].Max, o, inverse, tMin, best, entry)) return std::nullopt;
    stack[depth++] = 0;
    while (depth > 0) {
        const TreeNode& node = tree_[stack[--depth]];
        if (!EntersBox(node.Min, node.Max, o, inverse, tMin, best, entry)) continue;  // cut off meanwhile
        if (node.Count > 0) {
            for (std::uint32_t k = node.Next; k < node.Next + node.Count; ++k) {
                const Triangle& t = triangles_[k];
                const Vector3 a = points_[t.A];
                const Vector3 e1 = points_[t.B] - a, e2 = points_[t.C] - a;
                const Vector3 p = Vector3::Cross(direction, e2);
                const float det = Vector3::Dot(e1, p);
                if (det == 0 || !std::isfinite(det)) continue;
                const float f = 1 / det;
                const Vector3 s = origin - a;
                const float u = Vector3::Dot(s, p) * f;
                if (!(u >= 0 && u <= 1)) continue;
                const Vector3 q = Vector3::Cross(s, e1);
                const float v = Vector3::Dot(direction, q) * f;
                if (!(v >= 0 && u + v <= 1)) continue;
                const float dist = Vector3::Dot(e2, q) * f;
                if (dist > tMin && dist < best) {
                    best = dist;
                    found = &t;
                }
            }
            continue;
        }
        // Visit the nearer child first so that farther boxes are cut off by the best hit.
        const std::uint32_t first = static_cast<std::uint32_t>(&node - tree_.data()) + 1, second = node.Next;
        float firstEntry = 0, secondEntry = 0;
        const bool hitsFirst = EntersBox(tree_[first].Min, tree_[first].Max, o, inverse, tMin, best, firstEntry);
        const bool hitsSecond = EntersBox(tree_[second].Min, tree_[second].Max, o, inverse, tMin, best, secondEntry);
        if (depth + 2 > stack.size()) continue;  // deeper than a balanced tree can be
        if (hitsFirst && hitsSecond) {
            const bool firstNearer = firstEntry <= secondEntry;
            stack[depth++] = firstNearer ? second : first;
            stack[depth++] = firstNearer ? first : second;
        } else if (hitsFirst) {
            stack[depth++] = first;
        } else if (hitsSecond) {
            stack[depth++] = second;
        }
    }
    if (found == nullptr) return std::nullopt;
    Hit hit;
    hit.Node = found->Node;
    hit.Vertex = found->C - nodeBase_[static_cast<std::size_t>(found->Node)];
    hit.Point = origin + direction * best;
    return hit;
}

std::shared_ptr<PickIndexBuild> PickIndexBuild::Start(std::shared_ptr<const scene::MeshScene> scene) {
    auto build = std::shared_ptr<PickIndexBuild>(new PickIndexBuild());
    auto state = std::make_shared<State>();
    build->state_ = state;
    platform::ThreadPool::Instance().Post([state, scene = std::move(scene)] {
        std::unique_ptr<PickIndex> index;
        try {
            if (scene) index = PickIndex::Build(*scene, state->Cancel);
        } catch (const std::exception& e) {
            // Picking falls back to drawing the id pass.
            TESSALY_TRACE_WARNING(std::string("Cannot build the picking tree: ") + e.what());
        }
        {
            std::lock_guard lock(state->Lock);
            state->Index = std::move(index);
            state->Done.store(true, std::memory_order_release);
        }
        state->Finished.notify_all();
    });
    return build;
}

PickIndexBuild::~PickIndexBuild() { state_->Cancel.store(true, std::memory_order_relaxed); }

const PickIndex* PickIndexBuild::Ready() const {
    return state_->Done.load(std::memory_order_acquire) ? state_->Index.get() : nullptr;
}

const PickIndex* PickIndexBuild::Wait() const {
    std::unique_lock lock(state_->Lock);
    state_->Finished.wait(lock, [&] { return state_->Done.load(std::memory_order_acquire); });
    return state_->Index.get();
}

}  // namespace tessaly::render::detail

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

constexpr std::uint32_t LeafSize = 8;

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

namespace {

// Corner k of triangle t of a geometry: an index outside the positions draws vertex 0, as on
// the GPU.
std::uint32_t CornerOf(const scene::MeshGeometry& g, std::uint32_t t, int k) {
    if (!g.IsIndexed()) return t * 3 + static_cast<std::uint32_t>(k);
    const std::int32_t index = g.Indices[static_cast<std::size_t>(t) * 3 + static_cast<std::size_t>(k)];
    return index >= 0 && static_cast<std::size_t>(index) < g.Positions.size() ? static_cast<std::uint32_t>(index) : 0;
}

}  // namespace

std::uint32_t PickIndex::Corners(const Triangle& t, Vector3 (&corners)[3]) const {
    const scene::MeshNode& node = scene_->Nodes()[static_cast<std::size_t>(t.Node)];
    const scene::MeshGeometry& g = *node.Geometry;
    std::uint32_t last = 0;
    for (int k = 0; k < 3; ++k) {
        last = CornerOf(g, t.Number, k);
        corners[k] = node.Transform.TransformPoint(g.Positions[last]);
    }
    return last;
}

std::unique_ptr<PickIndex> PickIndex::Build(std::shared_ptr<const scene::MeshScene> scene,
                                            const std::atomic<bool>& cancel) {
    auto index = std::unique_ptr<PickIndex>(new PickIndex());
    PickIndex& self = *index;
    const auto& nodes = scene->Nodes();
    auto pickable = [&](std::size_t i) {
        const scene::MeshNode& node = nodes[i];
        return node.Geometry && !node.OwnEdges && node.Geometry->PrimitiveKind == scene::MeshPrimitiveKind::Triangles &&
               !node.Geometry->Positions.empty() && scene->PartOf(static_cast<std::int64_t>(i)) >= 0;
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

    // While the tree is made: every point in world space once, and every triangle's centre.
    std::vector<Vector3> points;
    points.reserve(pointCount);
    std::vector<std::uint32_t> nodeBase(nodes.size(), 0);
    struct Entry {
        Vector3 Centre;
        Triangle Ref;
    };
    std::vector<Entry> entries;
    entries.reserve(triangleCount);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (!pickable(i)) continue;
        if (cancel.load(std::memory_order_relaxed)) return nullptr;
        const scene::MeshNode& node = nodes[i];
        const scene::MeshGeometry& g = *node.Geometry;
        const auto base = static_cast<std::uint32_t>(points.size());
        nodeBase[i] = base;
        for (Vector3 p : g.Positions) points.push_back(node.Transform.TransformPoint(p));
        const auto count = static_cast<std::uint32_t>((g.IsIndexed() ? g.Indices.size() : g.Positions.size()) / 3);
        for (std::uint32_t t = 0; t < count; ++t) {
            const Vector3 centre =
                (points[base + CornerOf(g, t, 0)] + points[base + CornerOf(g, t, 1)] + points[base + CornerOf(g, t, 2)]) *
                (1.0f / 3);
            entries.push_back({centre, {static_cast<std::int32_t>(i), t}});
        }
    }
    auto corner = [&](const Triangle& t, int k) -> const Vector3& {
        const scene::MeshGeometry& g = *nodes[static_cast<std::size_t>(t.Node)].Geometry;
        return points[nodeBase[static_cast<std::size_t>(t.Node)] + CornerOf(g, t.Number, k)];
    };

    // Split at the median centre along the widest axis: a balanced tree, depth about log2 of
    // the triangle count.
    const std::size_t count = entries.size();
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
        for (std::uint32_t e = range.Begin; e < range.End; ++e) {
            const Entry& entry = entries[e];
            for (int k = 0; k < 3; ++k) {
                const Vector3& p = corner(entry.Ref, k);
                for (int a = 0; a < 3; ++a) {
                    node.Min[a] = std::min(node.Min[a], Axis(p, a));
                    node.Max[a] = std::max(node.Max[a], Axis(p, a));
                }
            }
            for (int a = 0; a < 3; ++a) {
                centreLo[a] = std::min(centreLo[a], Axis(entry.Centre, a));
                centreHi[a] = std::max(centreHi[a], Axis(entry.Centre, a));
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
        std::nth_element(entries.begin() + range.Begin, entries.begin() + middle, entries.begin() + range.End,
                         [&](const Entry& a, const Entry& b) { return Axis(a.Centre, axis) < Axis(b.Centre, axis); });
        self.tree_.push_back(node);
        // The first child follows its parent directly: take it next.
        stack.push_back({middle, range.End, at});
        stack.push_back({range.Begin, middle, None});
    }
    self.tree_.shrink_to_fit();
    points = {};
    self.triangles_.reserve(count);
    for (const Entry& entry : entries) self.triangles_.push_back(entry.Ref);
    self.scene_ = std::move(scene);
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
                Vector3 corners[3];
                Corners(t, corners);
                const Vector3 a = corners[0];
                const Vector3 e1 = corners[1] - a, e2 = corners[2] - a;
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
    Vector3 corners[3];
    hit.Vertex = Corners(*found, corners);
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
            if (scene) index = PickIndex::Build(scene, state->Cancel);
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

#include "scene/render/detail/PickIndex.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <unordered_map>

#include "common/Diagnostics.h"
#include "platform/ThreadPool.h"
#include "scene/model/Bounds3.h"
#include "scene/model/MeshGeometry.h"
#include "scene/model/MeshNode.h"

namespace tessaly::render::detail {

using scene::Vector3;

namespace {

constexpr std::uint32_t LeafSize = 8;
// Placed nodes are few beside their triangles: one a leaf.
constexpr std::uint32_t TopLeafSize = 1;
// Counts and numbers within a geometry's tree take 4 and 28 bits.
constexpr std::size_t MostInShape = std::size_t{1} << 28;
constexpr std::uint32_t Steps = 65535;
// Boxes are widened by this share of the coordinates involved: well beyond the rounding of
// placing a corner, of the ray in a geometry's space and of the boxes' steps.
constexpr float Tolerance = 1e-5f;

float Axis(Vector3 v, int axis) {
    return axis == 0 ? v.X : axis == 1 ? v.Y : v.Z;
}

float LargestOf(Vector3 v) {
    return std::max({std::abs(v.X), std::abs(v.Y), std::abs(v.Z)});
}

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

// Corner k of triangle t of a geometry: an index outside the positions draws vertex 0, as on
// the GPU.
std::uint32_t CornerOf(const scene::MeshGeometry& g, std::uint32_t t, int k) {
    if (!g.IsIndexed()) return t * 3 + static_cast<std::uint32_t>(k);
    const std::int32_t index = g.Indices[static_cast<std::size_t>(t) * 3 + static_cast<std::size_t>(k)];
    return index >= 0 && static_cast<std::size_t>(index) < g.Positions.size() ? static_cast<std::uint32_t>(index) : 0;
}

std::size_t TrianglesOf(const scene::MeshGeometry& g) {
    return (g.IsIndexed() ? g.Indices.size() : g.Positions.size()) / 3;
}

// Nodes of a tree over n items: halves until a node holds at most leafSize (sizes at one depth
// differ by at most one, so there are few to follow).
std::size_t NodeCount(std::size_t n, std::size_t leafSize) {
    std::size_t nodes = 0;
    std::map<std::size_t, std::size_t> depth{{n, 1}};
    while (!depth.empty()) {
        std::map<std::size_t, std::size_t> next;
        for (const auto& [size, count] : depth) {
            nodes += count;
            if (size > leafSize) next[size / 2] += count, next[size - size / 2] += count;
        }
        depth = std::move(next);
    }
    return nodes;
}

struct Entry {
    Vector3 Centre;
    std::uint32_t Item;
};

// Lays out a balanced tree over the entries: a node is split at the median centre along the
// widest axis of its centres until it holds at most leafSize. The entries are reordered so that
// every leaf's are consecutive; the nodes come in preorder (an inner node's first child follows
// it) with Next and Count set, their boxes left to the caller. False when cancelled.
bool LayOut(platform::PageVector<Entry>& entries, std::uint32_t leafSize,
            platform::PageVector<PickIndex::TreeNode>& tree, const std::atomic<bool>& cancel) {
    struct Range {
        std::uint32_t Begin, End, Parent;  // Parent: the node whose second child this is
    };
    constexpr std::uint32_t None = 0xFFFFFFFFu;
    std::vector<Range> stack;
    if (!entries.empty()) stack.push_back({0, static_cast<std::uint32_t>(entries.size()), None});
    while (!stack.empty()) {
        if (cancel.load(std::memory_order_relaxed)) return false;
        const Range range = stack.back();
        stack.pop_back();
        const auto at = static_cast<std::uint32_t>(tree.size());
        if (range.Parent != None) tree[range.Parent].Next = at;
        PickIndex::TreeNode node;
        if (range.End - range.Begin <= leafSize) {
            node.Next = range.Begin;
            node.Count = range.End - range.Begin;
            tree.push_back(node);
            continue;
        }
        float lo[3], hi[3];
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::numeric_limits<float>::infinity();
            hi[a] = -std::numeric_limits<float>::infinity();
        }
        for (std::uint32_t e = range.Begin; e < range.End; ++e)
            for (int a = 0; a < 3; ++a) {
                lo[a] = std::min(lo[a], Axis(entries[e].Centre, a));
                hi[a] = std::max(hi[a], Axis(entries[e].Centre, a));
            }
        int axis = 0;
        for (int a = 1; a < 3; ++a)
            if (hi[a] - lo[a] > hi[axis] - lo[axis]) axis = a;
        const std::uint32_t middle = range.Begin + (range.End - range.Begin) / 2;
        std::nth_element(entries.begin() + range.Begin, entries.begin() + middle, entries.begin() + range.End,
                         [&](const Entry& a, const Entry& b) { return Axis(a.Centre, axis) < Axis(b.Centre, axis); });
        tree.push_back(node);
        // The first child follows its parent directly: take it next.
        stack.push_back({middle, range.End, at});
        stack.push_back({range.Begin, middle, None});
    }
    return true;
}

// Boxes of a laid-out tree from its last node to its first: a leaf's from boxOf(item, lo, hi)
// of its items, an inner node's from its children's.
template <class BoxOf>
void FitBoxes(platform::PageVector<PickIndex::TreeNode>& tree, const platform::PageVector<Entry>& entries,
              BoxOf boxOf) {
    for (std::size_t i = tree.size(); i-- > 0;) {
        PickIndex::TreeNode& node = tree[i];
        for (int a = 0; a < 3; ++a) {
            node.Min[a] = std::numeric_limits<float>::infinity();
            node.Max[a] = -std::numeric_limits<float>::infinity();
        }
        auto take = [&](const float* lo, const float* hi) {
            for (int a = 0; a < 3; ++a) {
                node.Min[a] = std::min(node.Min[a], lo[a]);
                node.Max[a] = std::max(node.Max[a], hi[a]);
            }
        };
        if (node.Count > 0) {
            for (std::uint32_t e = node.Next; e < node.Next + node.Count; ++e) {
                float lo[3], hi[3];
                boxOf(entries[e].Item, lo, hi);
                take(lo, hi);
            }
        } else {
            take(tree[i + 1].Min, tree[i + 1].Max);
            take(tree[node.Next].Min, tree[node.Next].Max);
        }
    }
}

// A box widened by what rounding may move a point of it by, with the magnitudes involved.
scene::Bounds3 Widened(scene::Bounds3 box, float involved) {
    const float widen = Tolerance * (std::max(LargestOf(box.Min), LargestOf(box.Max)) + involved);
    return {box.Min - Vector3{widen, widen, widen}, box.Max + Vector3{widen, widen, widen}};
}

// A tree over boxes; order gets their numbers in the order of its leaves. False when cancelled.
bool LayOutBoxes(const std::vector<scene::Bounds3>& boxes, platform::PageVector<PickIndex::TreeNode>& tree,
                 std::vector<std::uint32_t>& order, const std::atomic<bool>& cancel) {
    platform::PageVector<Entry> entries;
    entries.reserve(boxes.size());
    for (std::size_t b = 0; b < boxes.size(); ++b)
        entries.push_back({boxes[b].Center(), static_cast<std::uint32_t>(b)});
    tree.reserve(NodeCount(entries.size(), TopLeafSize));
    if (!LayOut(entries, TopLeafSize, tree, cancel)) return false;
    FitBoxes(tree, entries, [&](std::uint32_t b, float* lo, float* hi) {
        for (int a = 0; a < 3; ++a) lo[a] = Axis(boxes[b].Min, a), hi[a] = Axis(boxes[b].Max, a);
    });
    order.clear();
    for (const Entry& entry : entries) order.push_back(entry.Item);
    return true;
}

// Tree nodes still to visit and where the ray enters them, the nearer of two children on top,
// so that farther boxes are cut off by the best hit.
template <std::size_t Depth>
class Visits {
public:
    explicit Visits(float entry) : depth_(1) { stack_[0] = {0, entry}; }
    bool Empty() const { return depth_ == 0; }
    std::pair<std::uint32_t, float> Pop() { return stack_[--depth_]; }
    void PushChildren(std::uint32_t first, bool hitsFirst, float firstEntry, std::uint32_t second, bool hitsSecond,
                      float secondEntry) {
        if (depth_ + 2 > Depth) return;  // deeper than a balanced tree can be
        if (hitsFirst && hitsSecond) {
            const bool firstNearer = firstEntry <= secondEntry;
            stack_[depth_++] = firstNearer ? std::pair{second, secondEntry} : std::pair{first, firstEntry};
            stack_[depth_++] = firstNearer ? std::pair{first, firstEntry} : std::pair{second, secondEntry};
        } else if (hitsFirst) {
            stack_[depth_++] = {first, firstEntry};
        } else if (hitsSecond) {
            stack_[depth_++] = {second, secondEntry};
        }
    }

private:
    std::array<std::pair<std::uint32_t, float>, Depth> stack_;
    std::size_t depth_;
};

// The inverse of an affine transform in row vectors, in double; none when it flattens space.
std::optional<std::array<std::array<double, 3>, 4>> InverseOf(const scene::Matrix4x4& m) {
    double a[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) a[r][c] = m.M[r][c];
    const double c00 = a[1][1] * a[2][2] - a[1][2] * a[2][1], c01 = a[1][2] * a[2][0] - a[1][0] * a[2][2],
                 c02 = a[1][0] * a[2][1] - a[1][1] * a[2][0];
    const double det = a[0][0] * c00 + a[0][1] * c01 + a[0][2] * c02;
    double size = 0;
    for (const auto& row : a)
        for (const double v : row) size = std::max(size, std::abs(v));
    if (!(std::abs(det) > 1e-12 * size * size * size) || !std::isfinite(det)) return std::nullopt;
    std::array<std::array<double, 3>, 4> inverse;
    const double f = 1 / det;
    inverse[0] = {c00 * f, (a[0][2] * a[2][1] - a[0][1] * a[2][2]) * f, (a[0][1] * a[1][2] - a[0][2] * a[1][1]) * f};
    inverse[1] = {c01 * f, (a[0][0] * a[2][2] - a[0][2] * a[2][0]) * f, (a[0][2] * a[1][0] - a[0][0] * a[1][2]) * f};
    inverse[2] = {c02 * f, (a[0][1] * a[2][0] - a[0][0] * a[2][1]) * f, (a[0][0] * a[1][1] - a[0][1] * a[1][0]) * f};
    for (int c = 0; c < 3; ++c)
        inverse[3][static_cast<std::size_t>(c)] = -(m.M[3][0] * inverse[0][static_cast<std::size_t>(c)] +
                                                    m.M[3][1] * inverse[1][static_cast<std::size_t>(c)] +
                                                    m.M[3][2] * inverse[2][static_cast<std::size_t>(c)]);
    return inverse;
}

}  // namespace

struct PickIndex::Scratch {
    platform::PageVector<Entry> Entries;
    platform::PageVector<TreeNode> Tree;
};

std::unique_ptr<PickIndex> PickIndex::Build(std::shared_ptr<const scene::MeshScene> scene,
                                            const std::atomic<bool>& cancel) {
    auto index = std::unique_ptr<PickIndex>(new PickIndex());
    PickIndex& self = *index;
    const auto& nodes = scene->Nodes();

    // The placements, and the shapes they share: a geometry's own, or a node's in world space
    // where its transform has no inverse.
    std::unordered_map<const scene::MeshGeometry*, std::uint32_t> shared;
    struct Plan {
        const scene::MeshGeometry* Geometry;
        std::int32_t WorldNode;  // -1: in the geometry's own space
    };
    std::vector<Plan> plans;
    std::size_t triangleCount = 0, nodeCount = 0;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const scene::MeshNode& node = nodes[i];
        if (!node.Geometry || node.OwnEdges || node.Geometry->PrimitiveKind != scene::MeshPrimitiveKind::Triangles ||
            node.Geometry->Positions.empty() || scene->PartOf(static_cast<std::int64_t>(i)) < 0)
            continue;
        const scene::MeshGeometry& g = *node.Geometry;
        const std::size_t triangles = TrianglesOf(g);
        if (triangles == 0) continue;
        // Triangle numbers are 32-bit, as the GPU's indices are.
        if (triangles >= MostInShape || g.Positions.size() >= 0xFFFFFFFFu) return nullptr;
        Placement placement;
        placement.Node = static_cast<std::int32_t>(i);
        if (InverseOf(node.Transform)) {
            const auto [at, added] = shared.try_emplace(&g, static_cast<std::uint32_t>(plans.size()));
            placement.Shape = at->second;
            if (added) plans.push_back({&g, -1});
        } else {
            placement.Shape = static_cast<std::uint32_t>(plans.size());
            plans.push_back({&g, placement.Node});
        }
        if (placement.Shape + 1 == plans.size()) {
            triangleCount += triangles;
            nodeCount += NodeCount(triangles, LeafSize);
        }
        self.placements_.push_back(placement);
    }
    self.shapes_.reserve(plans.size());
    self.triangles_.reserve(triangleCount);
    self.nodes_.reserve(nodeCount);

    // Each shape's tree: laid out over its triangles' centres, fitted to their corners, its boxes
    // then kept in steps of the whole box. Only the triangle numbers and short nodes stay.
    Scratch scratch;
    for (const Plan& plan : plans) {
        const scene::Matrix4x4* world =
            plan.WorldNode >= 0 ? &nodes[static_cast<std::size_t>(plan.WorldNode)].Transform : nullptr;
        if (!self.AddShape(*plan.Geometry, world, scratch, cancel)) return nullptr;
    }
    scratch = {};
    if (!self.PlaceShapes(nodes, cancel)) return nullptr;
    self.scene_ = std::move(scene);
    return index;
}

bool PickIndex::AddShape(const scene::MeshGeometry& g, const scene::Matrix4x4* world, Scratch& scratch,
                         const std::atomic<bool>& cancel) {
    auto point = [&](std::uint32_t t, int k) {
        const Vector3 p = g.Positions[CornerOf(g, t, k)];
        return world != nullptr ? world->TransformPoint(p) : p;
    };
    const auto count = static_cast<std::uint32_t>(TrianglesOf(g));
    scratch.Entries.clear();
    scratch.Entries.reserve(count);
    for (std::uint32_t t = 0; t < count; ++t)
        scratch.Entries.push_back({(point(t, 0) + point(t, 1) + point(t, 2)) * (1.0f / 3), t});
    scratch.Tree.clear();
    scratch.Tree.reserve(NodeCount(count, LeafSize));
    if (!LayOut(scratch.Entries, LeafSize, scratch.Tree, cancel)) return false;
    FitBoxes(scratch.Tree, scratch.Entries, [&](std::uint32_t t, float* lo, float* hi) {
        for (int a = 0; a < 3; ++a) lo[a] = std::numeric_limits<float>::infinity(), hi[a] = -lo[a];
        for (int k = 0; k < 3; ++k) {
            const Vector3 p = point(t, k);
            if (!std::isfinite(p.X) || !std::isfinite(p.Y) || !std::isfinite(p.Z)) continue;  // never hit
            for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], Axis(p, a)), hi[a] = std::max(hi[a], Axis(p, a));
        }
    });
    Shape shape;
    shape.Geometry = &g;
    shape.World = world != nullptr;
    shape.FirstNode = nodes_.size();
    shape.FirstTriangle = triangles_.size();
    const TreeNode& root = scratch.Tree.front();
    for (int a = 0; a < 3; ++a) {
        shape.Origin[a] = root.Min[a];
        shape.Step[a] = (root.Max[a] - root.Min[a]) / Steps;
        shape.Reach = std::max({shape.Reach, std::abs(root.Min[a]), std::abs(root.Max[a])});
        // No corner to hit, or beyond the steps' reach: the shape is left out.
        if (!(shape.Step[a] >= 0) || !std::isfinite(shape.Step[a] * Steps)) shape.Geometry = nullptr;
    }
    if (shape.Geometry == nullptr) {
        shapes_.push_back(shape);
        return true;
    }
    for (const TreeNode& node : scratch.Tree) {
        ShortNode s;
        for (int a = 0; a < 3; ++a) {
            const double origin = shape.Origin[a], step = shape.Step[a];
            // A leaf without a finite corner stays empty, from the last step to the first.
            const double lo = step > 0 ? std::floor((node.Min[a] - origin) / step) : 0;
            const double hi = step > 0 ? std::ceil((node.Max[a] - origin) / step) : 0;
            s.Min[a] = static_cast<std::uint16_t>(lo >= 0 ? std::min(lo, static_cast<double>(Steps)) : 0);
            s.Max[a] = static_cast<std::uint16_t>(hi <= Steps ? std::max(hi, 0.0) : Steps);
        }
        s.Link = node.Next << 4 | node.Count;
        nodes_.push_back(s);
    }
    for (const Entry& entry : scratch.Entries) triangles_.push_back(entry.Item);
    shapes_.push_back(shape);
    return true;
}

bool PickIndex::PlaceShapes(const std::vector<scene::MeshNode>& nodes, const std::atomic<bool>& cancel) {
    // The placements' world boxes: their shapes' boxes placed, widened by what placing a corner
    // may round off. Their slack: that rounding in the shape's space. Placements of shapes left
    // out go.
    std::erase_if(placements_, [&](const Placement& p) { return shapes_[p.Shape].Geometry == nullptr; });
    std::vector<scene::Bounds3> boxes;
    boxes.reserve(placements_.size());
    for (Placement& placement : placements_) {
        const Shape& shape = shapes_[placement.Shape];
        const scene::Matrix4x4& transform = nodes[static_cast<std::size_t>(placement.Node)].Transform;
        const auto toShape = InverseOf(transform);
        scene::Bounds3 box;
        box.Min = {shape.Origin[0], shape.Origin[1], shape.Origin[2]};
        box.Max = box.Min + Vector3{shape.Step[0], shape.Step[1], shape.Step[2]} * Steps;
        if (!shape.World) box = box.Transform(transform);
        float linear = 0, inverse = 0, move = 0;
        for (std::size_t r = 0; r < 3; ++r) {
            move = std::max(move, std::abs(transform.M[3][r]));
            float row = 0, inverseRow = 0;
            for (std::size_t c = 0; c < 3; ++c) {
                row += std::abs(transform.M[c][r]);
                if (toShape) inverseRow += static_cast<float>(std::abs((*toShape)[c][r]));
            }
            linear = std::max(linear, row), inverse = std::max(inverse, inverseRow);
        }
        const float placed = shape.World ? 0.0f : shape.Reach * linear + move;
        placement.Slack = Tolerance * inverse * placed;
        boxes.push_back(Widened(box, placed));
    }
    std::vector<std::uint32_t> order;
    if (!LayOutBoxes(boxes, top_, order, cancel)) return false;
    // The placements in the order of the leaves.
    std::vector<Placement> placements;
    placements.reserve(order.size());
    for (const std::uint32_t p : order) {
        placements.push_back(placements_[p]);
        placements.back().Box = boxes[p];
    }
    placements_ = std::move(placements);
    return true;
}

std::unique_ptr<PickIndex::Moved> PickIndex::Move(const std::function<Vector3(std::int32_t node)>& offsetOf) const {
    auto moved = std::make_unique<Moved>();
    std::vector<scene::Bounds3> boxes;
    boxes.reserve(placements_.size());
    for (const Placement& placement : placements_) {
        const Vector3 offset = offsetOf(placement.Node);
        moved->Offsets.push_back(offset);
        boxes.push_back(Widened({placement.Box.Min + offset, placement.Box.Max + offset}, LargestOf(offset)));
    }
    const std::atomic<bool> never{false};
    std::vector<std::uint32_t> order;
    LayOutBoxes(boxes, moved->Top, order, never);
    moved->Placements = order;
    std::vector<Vector3> offsets;
    offsets.reserve(order.size());
    for (const std::uint32_t p : order) offsets.push_back(moved->Offsets[p]);
    moved->Offsets = std::move(offsets);
    return moved;
}

std::size_t PickIndex::Bytes() const {
    return top_.capacity() * sizeof(TreeNode) + placements_.capacity() * sizeof(Placement) +
           shapes_.capacity() * sizeof(Shape) + nodes_.capacity() * sizeof(ShortNode) +
           triangles_.capacity() * sizeof(std::uint32_t);
}

void PickIndex::CastShape(const Placement& placement, Vector3 origin, Vector3 direction, float tMin, float& best,
                          const Placement*& foundIn, std::uint32_t& found) const {
    const Shape& shape = shapes_[placement.Shape];
    const scene::Matrix4x4& transform = scene_->Nodes()[static_cast<std::size_t>(placement.Node)].Transform;
    // The ray in the shape's space, in double precision until it is rounded once.
    std::array<std::array<double, 3>, 4> m{};
    if (shape.World) {
        for (std::size_t k = 0; k < 3; ++k) m[k][k] = 1;
    } else if (const auto toShape = InverseOf(transform)) {
        m = *toShape;
    } else {
        return;
    }
    float o[3], inverse[3];
    for (std::size_t c = 0; c < 3; ++c) {
        o[c] = static_cast<float>(origin.X * m[0][c] + origin.Y * m[1][c] + origin.Z * m[2][c] + m[3][c]);
        inverse[c] = static_cast<float>(1 / (direction.X * m[0][c] + direction.Y * m[1][c] + direction.Z * m[2][c]));
    }
    const float pad =
        Tolerance * (shape.Reach + std::max({std::abs(o[0]), std::abs(o[1]), std::abs(o[2])})) + placement.Slack;
    // A box's slab along an axis is entered and left at step * scale + base; along an axis the
    // ray does not move on, the box must hold the origin.
    float scale[3], lowBase[3], highBase[3], low[3], high[3];
    bool across[3];
    for (int a = 0; a < 3; ++a) {
        across[a] = std::isfinite(inverse[a]);
        scale[a] = shape.Step[a] * inverse[a];
        lowBase[a] = (shape.Origin[a] - pad - o[a]) * inverse[a];
        highBase[a] = (shape.Origin[a] + pad - o[a]) * inverse[a];
        low[a] = (o[a] - shape.Origin[a] - pad) / shape.Step[a];
        high[a] = (o[a] - shape.Origin[a] + pad) / shape.Step[a];
    }
    auto enters = [&](const ShortNode& node, float& entry) {
        float from = tMin, to = best;
        for (int a = 0; a < 3; ++a) {
            if (!across[a]) {
                // Steps of 0 (a flat box) give infinite bounds of the right sign, or NaN where the
                // origin is within pad of it.
                if (node.Min[a] > high[a] || node.Max[a] < low[a]) return false;
                continue;
            }
            float enter = node.Min[a] * scale[a] + lowBase[a];
            float leave = node.Max[a] * scale[a] + highBase[a];
            if (enter > leave) std::swap(enter, leave);
            from = std::max(from, enter);
            to = std::min(to, leave);
            if (from > to) return false;
        }
        entry = from;
        return true;
    };
    const ShortNode* tree = nodes_.data() + shape.FirstNode;
    const std::uint32_t* numbers = triangles_.data() + shape.FirstTriangle;
    const scene::MeshGeometry& g = *shape.Geometry;
    float entry = 0;
    if (!enters(tree[0], entry)) return;
    Visits<64> visits(entry);
    while (!visits.Empty()) {
        const auto [at, enteredAt] = visits.Pop();
        if (enteredAt > best) continue;  // a nearer hit was found meanwhile
        const ShortNode& node = tree[at];
        const std::uint32_t next = node.Link >> 4, count = node.Link & 15;
        if (count > 0) {
            for (std::uint32_t k = next; k < next + count; ++k) {
                const std::uint32_t t = numbers[k];
                Vector3 corners[3];
                for (int c = 0; c < 3; ++c) corners[c] = transform.TransformPoint(g.Positions[CornerOf(g, t, c)]);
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
                    foundIn = &placement;
                    found = t;
                }
            }
            continue;
        }
        float firstEntry = 0, secondEntry = 0;
        const bool hitsFirst = enters(tree[at + 1], firstEntry), hitsSecond = enters(tree[next], secondEntry);
        visits.PushChildren(at + 1, hitsFirst, firstEntry, next, hitsSecond, secondEntry);
    }
}

std::optional<PickIndex::Hit> PickIndex::Cast(Vector3 origin, Vector3 direction, float tMin, const Moved* moved) const {
    const auto& top = moved != nullptr ? moved->Top : top_;
    if (top.empty()) return std::nullopt;
    const float o[3] = {origin.X, origin.Y, origin.Z};
    const float inverse[3] = {1 / direction.X, 1 / direction.Y, 1 / direction.Z};
    float best = std::numeric_limits<float>::infinity();
    const Placement* foundIn = nullptr;
    std::uint32_t found = 0;
    float entry = 0;
    if (!EntersBox(top[0].Min, top[0].Max, o, inverse, tMin, best, entry)) return std::nullopt;
    Visits<128> visits(entry);
    while (!visits.Empty()) {
        const auto [at, enteredAt] = visits.Pop();
        if (enteredAt > best) continue;  // a nearer hit was found meanwhile
        const TreeNode& node = top[at];
        if (node.Count > 0) {
            for (std::uint32_t k = node.Next; k < node.Next + node.Count; ++k) {
                // A moved node's triangles meet the ray where the ray moved back meets them.
                if (moved == nullptr)
                    CastShape(placements_[k], origin, direction, tMin, best, foundIn, found);
                else
                    CastShape(placements_[moved->Placements[k]], origin - moved->Offsets[k], direction, tMin, best,
                              foundIn, found);
            }
            continue;
        }
        const TreeNode &first = top[at + 1], &second = top[node.Next];
        float firstEntry = 0, secondEntry = 0;
        const bool hitsFirst = EntersBox(first.Min, first.Max, o, inverse, tMin, best, firstEntry);
        const bool hitsSecond = EntersBox(second.Min, second.Max, o, inverse, tMin, best, secondEntry);
        visits.PushChildren(at + 1, hitsFirst, firstEntry, node.Next, hitsSecond, secondEntry);
    }
    if (foundIn == nullptr) return std::nullopt;
    Hit hit;
    hit.Node = foundIn->Node;
    hit.Vertex = CornerOf(*shapes_[foundIn->Shape].Geometry, found, 2);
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

PickIndexBuild::~PickIndexBuild() {
    state_->Cancel.store(true, std::memory_order_relaxed);
}

const PickIndex* PickIndexBuild::Ready() const {
    return state_->Done.load(std::memory_order_acquire) ? state_->Index.get() : nullptr;
}

const PickIndex* PickIndexBuild::Wait() const {
    std::unique_lock lock(state_->Lock);
    state_->Finished.wait(lock, [&] { return state_->Done.load(std::memory_order_acquire); });
    return state_->Index.get();
}

}  // namespace tessaly::render::detail

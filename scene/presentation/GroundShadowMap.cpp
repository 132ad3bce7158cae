/*
 * Projects a model's triangles along the light onto the floor and turns them into a soft square of
 * coverage bytes. Create fixes the map's frame from the bounds, has pool parts draw runs of
 * triangles into coverages of their own, merges these, then blurs and converts to bytes. An
 * exploded model is measured and drawn through the same MovementOf and Move, so the frame fits the
 * moved shapes. The order matters: drawing needs the frame's scale, and the blur needs the merged
 * coverage.
 */
#include "scene/presentation/GroundShadowMap.h"

#include <algorithm>
#include <cmath>

#include "platform/Exceptions.h"
#include "platform/ThreadPool.h"

namespace tessaly::scene {

namespace {
constexpr int N = GroundShadowMap::Resolution;

bool IsShadowed(const MeshNode& node) {
    return !node.OwnEdges && node.Geometry && node.Geometry->PrimitiveKind == MeshPrimitiveKind::Triangles;
}

// A vertex takes either its own piece offset or the part's shift, not both. Piece offsets are
// stored unscaled and multiplied here, whereas PartShift already contains the explode factor.
// Vertices past the end of the offset table fall back to PartShift.
Vector3 Move(const MeshNode& node, std::size_t v, const GroundShadowMovement& movement) {
    Vector3 p = node.Transform.TransformPoint(node.Geometry->Positions[v]);
    if (movement.PerVertex != nullptr && v < movement.PerVertex->size())
        return p + (*movement.PerVertex)[v] * movement.Explode;
    return p + movement.PartShift;
}

int Saturate(float value) {
    return detail::SaturatingInt(value);
}

// Triangles first .. last - 1 as three consecutive indices (or vertices without indices); an
// incomplete last triple and indices outside the positions are skipped.
template <typename F>
void ForEachTriangle(const MeshGeometry& g, std::size_t first, std::size_t last, F&& f) {
    const std::size_t count = g.Positions.size();
    for (std::size_t t = first; t < last; ++t) {
        const std::size_t i = t * 3;
        // No range test is needed without indices as long as last comes from TriangleCount, which
        // rounds down: 200 positions give 66 triangles and the last two positions stay unused.
        if (!g.IsIndexed()) {
            f(i, i + 1, i + 2);
            continue;
        }
        auto a = g.Indices[i], b = g.Indices[i + 1], c = g.Indices[i + 2];
        if (a < 0 || b < 0 || c < 0 || static_cast<std::size_t>(a) >= count || static_cast<std::size_t>(b) >= count ||
            static_cast<std::size_t>(c) >= count) {
            continue;
        }
        f(static_cast<std::size_t>(a), static_cast<std::size_t>(b), static_cast<std::size_t>(c));
    }
}

std::size_t TriangleCount(const MeshGeometry& g) {
    return (g.IsIndexed() ? g.Indices.size() : g.Positions.size()) / 3;
}

// Large models are filled on the pool's threads, each part in a coverage of its own, in runs of
// this many triangles dealt out in turn; a part per at least PartTriangles.
constexpr std::size_t RunTriangles = 16384;
constexpr std::size_t PartTriangles = 65536;
}  // namespace

// The result points into pieces, so pieces must outlive it.
GroundShadowMovement GroundShadowMap::MovementOf(const MeshScene& scene, std::size_t node, float explode,
                                                 const std::vector<Vector3>* offsets, const MeshPieces* pieces) {
    GroundShadowMovement movement;
    // Written as a negated comparison so that a NaN explode also yields the default movement,
    // which leaves points where the node's transform puts them.
    if (!(explode > 0) || offsets == nullptr) return movement;
    movement.Explode = explode;
    if (pieces != nullptr && node < pieces->VertexOffsets.size() && !pieces->VertexOffsets[node].empty()) {
        movement.PerVertex = &pieces->VertexOffsets[node];
    }
    std::int32_t part = scene.PartOf(static_cast<std::int64_t>(node));
    // PartOf gives -1 for an unknown node, and the offsets may be fewer than the parts; in both
    // cases the shift stays zero.
    if (part >= 0 && static_cast<std::size_t>(part) < offsets->size()) movement.PartShift = (*offsets)[part] * explode;
    return movement;
}

Bounds3 GroundShadowMap::ExplodedBounds(const MeshScene& scene, float explode, const std::vector<Vector3>* offsets,
                                        const MeshPieces* pieces, bool shadowedOnly) {
    Bounds3 box;
    const auto& nodes = scene.Nodes();
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (shadowedOnly ? !IsShadowed(nodes[i]) : !nodes[i].Geometry) continue;
        auto movement = MovementOf(scene, i, explode, offsets, pieces);
        for (std::size_t v = 0; v < nodes[i].Geometry->Positions.size(); ++v) box.Include(Move(nodes[i], v, movement));
    }
    return box.IsEmpty() ? scene.Bounds() : box;
}

std::shared_ptr<GroundShadowMap> GroundShadowMap::Create(const MeshScene* scene, Vector3 light, float explode,
                                                         const MeshPieces* pieces) {
    if (scene == nullptr) throw ArgumentNullError("scene");
    std::vector<Vector3> partOffsets;
    const std::vector<Vector3>* offsets = nullptr;
    Bounds3 bounds;
    if (explode > 0) {
        partOffsets = MeshPieces::ComputePartOffsets(*scene);
        offsets = &partOffsets;
        bounds = ExplodedBounds(*scene, explode, offsets, pieces);
    } else {
        bounds = scene->Bounds();
    }
    Vector3 size = bounds.Size();
    float horizontal = std::max(size.X, size.Z);
    float height = size.Y;
    // The slopes below divide by light.Y, so the light must come from above. The negated tests
    // also catch NaN, and a model without horizontal extent gets no map.
    if (!(horizontal > 0) || !std::isfinite(horizontal) || !(light.Y > 0)) return nullptr;

    // Sideways shift per unit of height. With Light, sx is about 0.615, so a point 2 above the
    // floor lands about 1.23 towards minus x.
    float sx = light.X / light.Y, sz = light.Z / light.Y;
    float dx = sx * height, dz = sz * height;
    Vector3 lo = bounds.Min, hi = bounds.Max;
    // The frame spans both the footprint and the footprint shifted by the full height, whichever
    // way the light leans.
    float minX = std::min(lo.X, lo.X - dx), maxX = std::max(hi.X, hi.X - dx);
    float minZ = std::min(lo.Z, lo.Z - dz), maxZ = std::max(hi.Z, hi.Z - dz);

    auto map = std::make_shared<GroundShadowMap>();
    // The factor 1.4 leaves 0.2 of the larger extent free on both sides, about 36 of the 256
    // pixels. The blur spreads coverage by at most 20 pixels, so it does not run into the border.
    map->Size = 1.4f * std::max(maxX - minX, maxZ - minZ);
    Vector2 centre{(minX + maxX) / 2, (minZ + maxZ) / 2};
    map->Origin = {centre.X - map->Size / 2, lo.Y, centre.Y - map->Size / 2};
    // The second term keeps the divisor above zero for a flat model: height 0 and width 10 give a
    // fade of 1.5.
    float fade = std::max(2 * height, 0.15f * horizontal);
    float scale = static_cast<float>(N) / map->Size;
    Vector3 origin = map->Origin;

    // Each pixel keeps the largest value that any triangle gives it, so the parts' coverages put
    // together give the same map as one pass in order.
    struct Run {
        std::size_t Node, First, Last;
    };
    std::vector<Run> runs;
    std::size_t triangles = 0;
    const auto& nodes = scene->Nodes();
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (!IsShadowed(nodes[i])) continue;
        const std::size_t count = TriangleCount(*nodes[i].Geometry);
        for (std::size_t first = 0; first < count; first += RunTriangles)
            runs.push_back({i, first, std::min(count, first + RunTriangles)});
        triangles += count;
    }
    // The lower limit of 1 keeps coverages.front() valid for a scene without triangles; 200000
    // triangles ask for 3 parts, if UsefulParts allows that many.
    const std::size_t parts = std::clamp<std::size_t>(triangles / PartTriangles, 1, platform::UsefulParts());
    std::vector<std::vector<float>> coverages(parts, std::vector<float>(static_cast<std::size_t>(N) * N, 0.0f));
    // A triangle's footprint, moved as its node is, faded by its height above the floor.
    auto fill = [&](std::span<float> coverage, const MeshNode& node, const GroundShadowMovement& movement,
                    std::size_t ia, std::size_t ib, std::size_t ic) {
        Vector3 p[3] = {Move(node, ia, movement), Move(node, ib, movement), Move(node, ic, movement)};
        float low = std::min({p[0].Y, p[1].Y, p[2].Y});
        float t = (low - origin.Y) / fade;
        float weight = 1;
        // NaN fails the comparison and so reaches the return inside, while a triangle reaching
        // below the floor keeps full weight. With a fade of 2, a lowest corner 0.5 above the floor
        // gives t 0.25, weight 0.75 and a drawn value of 0.5625.
        if (!(t < 0)) {
            if (t > 1 || std::isnan(t)) return;
            weight = 1 - t;
            if (weight <= 0) return;
        }
        Vector2 uv[3];
        for (int k = 0; k < 3; ++k) {
            float above = p[k].Y - origin.Y;
            uv[k] = {(p[k].X - sx * above - origin.X) * scale, (p[k].Z - sz * above - origin.Z) * scale};
        }
        Fill(coverage, uv[0], uv[1], uv[2], weight * weight);
    };
    platform::RunParts(parts, [&](std::size_t part) noexcept {
        // Part p takes runs p, p + parts, p + 2 * parts and so on. The runs are disjoint and a
        // part writes just its own coverage, so no lock is needed.
        for (std::size_t r = part; r < runs.size(); r += parts) {
            const MeshNode& node = nodes[runs[r].Node];
            const auto movement = MovementOf(*scene, runs[r].Node, explode, offsets, pieces);
            auto triangle = [&](std::size_t a, std::size_t b, std::size_t c) {
                fill(coverages[part], node, movement, a, b, c);
            };
            ForEachTriangle(*node.Geometry, runs[r].First, runs[r].Last, triangle);
        }
    });
    std::vector<float>& coverage = coverages.front();
    for (std::size_t part = 1; part < parts; ++part)
        for (std::size_t k = 0; k < coverage.size(); ++k) coverage[k] = std::max(coverage[k], coverages[part][k]);
    Blur(coverage, 10);
    map->Pixels.resize(coverage.size());
    for (std::size_t k = 0; k < coverage.size(); ++k) {
        float value = coverage[k] * 255;
        // Converting NaN to an integer is undefined and clamp would let it through, hence the
        // separate test. The cast truncates: a coverage of 0.5 becomes 127.
        map->Pixels[k] = std::isnan(value) ? 0 : static_cast<std::uint8_t>(std::clamp(value, 0.0f, 255.0f));
    }
    return map;
}

void GroundShadowMap::Fill(std::span<float> coverage, Vector2 a, Vector2 b, Vector2 c, float value) {
    // The box is cut to the map, which keeps touch inside the coverage. A triangle wholly to the
    // left, say x from -9.5 to -3.2, gives x0 0 and x1 -3 and is dropped below.
    int x0 = std::max(0, Saturate(std::floor(std::min({a.X, b.X, c.X}))));
    int x1 = std::min(N - 1, Saturate(std::ceil(std::max({a.X, b.X, c.X}))));
    int y0 = std::max(0, Saturate(std::floor(std::min({a.Y, b.Y, c.Y}))));
    int y1 = std::min(N - 1, Saturate(std::ceil(std::max({a.Y, b.Y, c.Y}))));
    if (x0 > x1 || y0 > y1) return;
    auto touch = [&](int x, int y) {
        float& cell = coverage[static_cast<std::size_t>(y) * N + x];
        cell = std::max(cell, value);
    };
    float area = (b.X - a.X) * (c.Y - a.Y) - (c.X - a.X) * (b.Y - a.Y);
    // A sliver or edge-on triangle would make the divisions below blow up, so it marks the one
    // pixel at its centroid instead. The negated test sends a NaN area here too.
    if (!(std::fabs(area) >= 0.000001f)) {
        int x = std::clamp(Saturate((a.X + b.X + c.X) / 3), 0, N - 1);
        int y = std::clamp(Saturate((a.Y + b.Y + c.Y) / 3), 0, N - 1);
        touch(x, y);
        return;
    }
    for (int y = y0; y <= y1; ++y) {
        float py = y + 0.5f;
        for (int x = x0; x <= x1; ++x) {
            float px = x + 0.5f;
            // Weights of a and b at the pixel's centre; dividing by the signed area makes them
            // positive inside for either winding. For corners (0,0), (4,0), (0,4) the area term is
            // 16, and pixel (0,0) gets wa 0.75 and wb 0.125, so it is inside.
            float wa = ((b.X - px) * (c.Y - py) - (b.Y - py) * (c.X - px)) / area;
            float wb = ((a.Y - py) * (c.X - px) - (c.Y - py) * (a.X - px)) / area;
            if (wa >= 0 && wb >= 0 && wa + wb <= 1) touch(x, y);
        }
    }
}

// Source and target must not overlap, because cells already passed are read again when they leave
// the window. Cells beyond the border count as 0 but the divisor stays the full width, so coverage
// fades out at the edges.
void GroundShadowMap::BoxBlur(std::span<const float> source, std::span<float> target, int radius, bool horizontal) {
    auto index = [horizontal](int line, int k) {
        return horizontal ? static_cast<std::size_t>(line) * N + k : static_cast<std::size_t>(k) * N + line;
    };
    auto read = [&](int line, int k) { return k < 0 || k >= N ? 0.0f : source[index(line, k)]; };
    float width = static_cast<float>(2 * radius + 1);
    for (int line = 0; line < N; ++line) {
        float sum = 0;
        for (int k = -radius; k <= radius; ++k) sum += read(line, k);
        for (int k = 0; k < N; ++k) {
            target[index(line, k)] = sum / width;
            // Slides the window instead of summing it anew, so the cost does not grow with the
            // radius. With radius 1, moving from cell 0 to cell 1 adds cell 2 and drops cell -1.
            sum += read(line, k + radius + 1) - read(line, k - radius);
        }
    }
}

// Two box passes along each axis give a smoother, tent-shaped falloff than one. The even number of
// passes brings the result back into coverage.
void GroundShadowMap::Blur(std::span<float> coverage, int radius) {
    std::vector<float> temporary(coverage.size());
    BoxBlur(coverage, temporary, radius, true);
    BoxBlur(temporary, coverage, radius, false);
    BoxBlur(coverage, temporary, radius, true);
    BoxBlur(temporary, coverage, radius, false);
}

}  // namespace tessaly::scene

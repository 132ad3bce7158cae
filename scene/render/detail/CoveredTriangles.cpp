#include "scene/render/detail/CoveredTriangles.h"

#include "platform/ThreadPool.h"
#include "scene/render/detail/VertexFormat.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tessaly::render::detail {

namespace {

// Relative rounding allowed per single-precision sum of products in the vertex stage: a few units
// of 2^-24, doubled against fused or reordered arithmetic.
constexpr double Rounding = 16.0 / (1 << 24);
// Snap of the rasteriser's vertices to its sub-pixel grid, and the window transform's rounding.
constexpr double SnapMargin = 1.0 / 64;
// Past this many candidate samples a triangle is kept without testing its edges.
constexpr int MaxTestedSamples = 32;
// Meshes are split into parts of at least this many triangles, at most one per processor thread
// (up to 8), that threads of the pool select at once.
constexpr std::size_t PartTriangles = 4096;

// A vertex in window coordinates with how far the rasteriser's copy of it may lie.
struct WindowVertex {
    double X = 0, Y = 0;
    double MarginX = -1, MarginY = -1;  // negative: behind the eye or not finite
    bool Valid() const { return MarginX >= 0; }
};

WindowVertex Project(const scene::Vector3& p, const scene::Matrix4x4& world, const scene::Matrix4x4& viewProjection,
                     const SampleGrid& grid) {
    const double in[3] = {p.X, p.Y, p.Z};
    double w[3], bound[3];
    for (int j = 0; j < 3; ++j) {
        double sum = world.M[3][j], size = std::abs(world.M[3][j]);
        for (int i = 0; i < 3; ++i) {
            sum += in[i] * world.M[i][j];
            size += std::abs(in[i] * world.M[i][j]);
        }
        w[j] = sum;
        bound[j] = size;
    }
    double clip[4], error[4];
    for (int c : {0, 1, 3}) {
        double sum = viewProjection.M[3][c], size = std::abs(viewProjection.M[3][c]);
        for (int j = 0; j < 3; ++j) {
            sum += w[j] * viewProjection.M[j][c];
            // The product's own rounding and that of the world position it is made from.
            size += std::abs(viewProjection.M[j][c]) * (std::abs(w[j]) + bound[j]);
        }
        clip[c] = sum;
        error[c] = Rounding * size;
    }
    WindowVertex v;
    const double cw = clip[3];
    if (!std::isfinite(clip[0]) || !std::isfinite(clip[1]) || !std::isfinite(cw) || !(cw > 2 * error[3])) return v;
    const double nx = clip[0] / cw, ny = (grid.FlipY ? -clip[1] : clip[1]) / cw;
    const double ex = (error[0] + std::abs(nx) * error[3]) / (cw - error[3]);
    const double ey = (error[1] + std::abs(ny) * error[3]) / (cw - error[3]);
    v.X = (nx + 1) * 0.5 * grid.Width + grid.X;
    v.Y = (ny + 1) * 0.5 * grid.Height + grid.Y;
    v.MarginX = ex * 0.5 * grid.Width + SnapMargin;
    v.MarginY = ey * 0.5 * grid.Height + SnapMargin;
    if (!std::isfinite(v.X) || !std::isfinite(v.Y) || !std::isfinite(v.MarginX) || !std::isfinite(v.MarginY))
        v.MarginX = -1;
    return v;
}

// Floor and ceiling of v clamped to [lo - 1, hi + 1], without a library call.
double Floor(double v, double lo, double hi) {
    v = std::clamp(v, lo - 1, hi + 1);
    const auto i = static_cast<double>(static_cast<std::int64_t>(v));
    return i > v ? i - 1 : i;
}
double Ceil(double v, double lo, double hi) {
    return -Floor(-v, -hi, -lo);
}

// Whether sample point (sx, sy) may lie inside triangle abc (area2 its doubled signed area, not
// near 0) when each corner may move by its margins.
bool MayContain(const WindowVertex* t[3], double area2, double sx, double sy) {
    for (int k = 0; k < 3; ++k) {
        const WindowVertex& p = *t[k];
        const WindowVertex& q = *t[(k + 1) % 3];
        const double e = (q.X - p.X) * (sy - p.Y) - (q.Y - p.Y) * (sx - p.X);
        const double slack = std::abs(q.Y - sy) * p.MarginX + std::abs(sx - q.X) * p.MarginY +
                             std::abs(sy - p.Y) * q.MarginX + std::abs(p.X - sx) * q.MarginY + p.MarginX * q.MarginY +
                             p.MarginY * q.MarginX;
        if ((area2 > 0 ? e : -e) < -slack) return false;
    }
    return true;
}

bool MayCoverSample(const WindowVertex* t[3], const SampleGrid& grid) {
    const WindowVertex &a = *t[0], &b = *t[1], &c = *t[2];
    const double x0 = std::min({a.X - a.MarginX, b.X - b.MarginX, c.X - c.MarginX});
    const double x1 = std::max({a.X + a.MarginX, b.X + b.MarginX, c.X + c.MarginX});
    const double y0 = std::min({a.Y - a.MarginY, b.Y - b.MarginY, c.Y - c.MarginY});
    const double y1 = std::max({a.Y + a.MarginY, b.Y + b.MarginY, c.Y + c.MarginY});
    const double left = grid.X, right = grid.X + grid.Width - 1.0;
    const double bottom = grid.Y, top = grid.Y + grid.Height - 1.0;
    if (x1 < left || x0 > right + 1 || y1 < bottom || y0 > top + 1) return false;
    const std::size_t sampleCount = std::min<std::size_t>(grid.Samples.size(), 16);
    double area2 = 0, areaSlack = 0;
    auto thin = [&] {
        area2 = (b.X - a.X) * (c.Y - a.Y) - (b.Y - a.Y) * (c.X - a.X);
        const double mx = a.MarginX + b.MarginX + c.MarginX, my = a.MarginY + b.MarginY + c.MarginY;
        areaSlack = std::abs(b.Y - c.Y) * a.MarginX + std::abs(c.X - b.X) * a.MarginY +
                    std::abs(c.Y - a.Y) * b.MarginX + std::abs(a.X - c.X) * b.MarginY +
                    std::abs(a.Y - b.Y) * c.MarginX + std::abs(b.X - a.X) * c.MarginY + 2 * mx * my;
        // So thin that moving a corner could turn it over: the box decides.
        return std::abs(area2) <= areaSlack;
    };
    // The common case of a mesh finer than the pixels: the box is under a pixel wide and high, so
    // it holds at most one point of each sample's lattice: the first one at or after its corner.
    if (x1 - x0 < 1 && y1 - y0 < 1) {
        const double fx = Floor(x0, left, right), fy = Floor(y0, bottom, top);
        const double ux0 = x0 - fx, ux1 = x1 - fx, uy0 = y0 - fy, uy1 = y1 - fy;
        bool computed = false, isThin = false;
        for (std::size_t k = 0; k < sampleCount; ++k) {
            const double sx = grid.Samples[k].X, sy = grid.Samples[k].Y;
            const double dx = sx < ux0 ? 1.0 : 0.0, dy = sy < uy0 ? 1.0 : 0.0;
            if (sx + dx > ux1 || sy + dy > uy1) continue;
            const double px = fx + dx, py = fy + dy;
            if (px < left || px > right || py < bottom || py > top) continue;
            if (!computed) {
                isThin = thin();
                computed = true;
            }
            if (isThin || MayContain(t, area2, px + sx, py + sy)) return true;
        }
        return false;
    }

    // Pixels of the viewport whose sample k lies within the box.
    struct Range {
        double X0, X1, Y0, Y1;
    };
    Range ranges[16];
    double candidates = 0;
    for (std::size_t k = 0; k < sampleCount; ++k) {
        const double sx = grid.Samples[k].X, sy = grid.Samples[k].Y;
        Range& r = ranges[k];
        r = {std::max(left, Ceil(x0 - sx, left, right)), std::min(right, Floor(x1 - sx, left, right)),
             std::max(bottom, Ceil(y0 - sy, bottom, top)), std::min(top, Floor(y1 - sy, bottom, top))};
        if (r.X1 >= r.X0 && r.Y1 >= r.Y0) candidates += (r.X1 - r.X0 + 1) * (r.Y1 - r.Y0 + 1);
    }
    if (candidates == 0) return false;
    if (candidates > MaxTestedSamples) return true;

    if (thin()) return true;
    for (std::size_t k = 0; k < sampleCount; ++k) {
        const Range& r = ranges[k];
        for (double py = r.Y0; py <= r.Y1; ++py)
            for (double px = r.X0; px <= r.X1; ++px)
                if (MayContain(t, area2, px + grid.Samples[k].X, py + grid.Samples[k].Y)) return true;
    }
    return false;
}

}  // namespace

SampleGrid SampleGrid::Current() {
    SampleGrid grid;
    GLint view[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, view);
    grid.X = view[0];
    grid.Y = view[1];
    grid.Width = view[2];
    grid.Height = view[3];
    if (epoxy_gl_version() >= 45 || epoxy_has_gl_extension("GL_ARB_clip_control")) {
        GLint origin = GL_LOWER_LEFT;
        glGetIntegerv(GL_CLIP_ORIGIN, &origin);
        grid.FlipY = origin == GL_UPPER_LEFT;
    }
    GLint samples = 0;
    glGetIntegerv(GL_SAMPLES, &samples);
    if (samples > 1 && glIsEnabled(GL_MULTISAMPLE)) {
        for (GLint k = 0; k < samples; ++k) {
            GLfloat at[2] = {0.5f, 0.5f};
            glGetMultisamplefv(GL_SAMPLE_POSITION, static_cast<GLuint>(k), at);
            grid.Samples.push_back({at[0], at[1]});
        }
    } else {
        grid.Samples.push_back({0.5f, 0.5f});
    }
    return grid;
}

void SelectCoveringTriangles(std::span<const CoverageMesh> meshes, const scene::Matrix4x4& viewProjection,
                             const SampleGrid& grid, std::vector<std::int32_t>& kept) {
    kept.clear();
    if (grid.Width <= 0 || grid.Height <= 0 || grid.Samples.empty()) return;
    // Where each mesh's vertices and triangles start in the whole draw.
    std::vector<std::size_t> vertexStarts{0}, triangleStarts{0};
    for (const CoverageMesh& mesh : meshes) {
        const std::size_t n = mesh.Positions.size();
        vertexStarts.push_back(vertexStarts.back() + n);
        triangleStarts.push_back(triangleStarts.back() + (n == 0 ? 0 : mesh.Indexed ? mesh.Indices.size() / 3 : n / 3));
    }
    const std::size_t vertices = vertexStarts.back(), triangles = triangleStarts.back();
    if (triangles == 0) return;
    const std::size_t parts = std::clamp<std::size_t>(triangles / PartTriangles, 1, platform::UsefulParts());
    std::vector<WindowVertex> window(vertices);
    // Each part's triangles, in order; reserved whole so that no part allocates.
    std::vector<std::vector<std::int32_t>> partKept(parts);
    for (std::size_t p = 0; p < parts; ++p)
        partKept[p].reserve((triangles * (p + 1) / parts - triangles * p / parts) * 3);
    // The mesh that holds item `at` of a range whose starts are given.
    auto meshOf = [](const std::vector<std::size_t>& starts, std::size_t at) {
        return static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), at) - starts.begin()) - 1;
    };
    platform::RunParts(parts, [&](std::size_t p) noexcept {
        const std::size_t begin = vertices * p / parts, end = vertices * (p + 1) / parts;
        for (std::size_t m = begin < end ? meshOf(vertexStarts, begin) : meshes.size(); m < meshes.size(); ++m) {
            const std::size_t first = std::max(begin, vertexStarts[m]), last = std::min(end, vertexStarts[m + 1]);
            if (first >= end) break;
            for (std::size_t i = first; i < last; ++i)
                window[i] = Project(meshes[m].Positions[i - vertexStarts[m]], meshes[m].World, viewProjection, grid);
        }
    });
    platform::RunParts(parts, [&](std::size_t p) noexcept {
        std::vector<std::int32_t>& out = partKept[p];
        const std::size_t begin = triangles * p / parts, end = triangles * (p + 1) / parts;
        for (std::size_t m = meshOf(triangleStarts, begin); m < meshes.size() && triangleStarts[m] < end; ++m) {
            const CoverageMesh& mesh = meshes[m];
            const auto n = static_cast<std::int64_t>(mesh.Positions.size());
            const WindowVertex* base = window.data() + vertexStarts[m];
            for (std::size_t t = std::max(begin, triangleStarts[m]) - triangleStarts[m],
                             last = std::min(end, triangleStarts[m + 1]) - triangleStarts[m];
                 t < last; ++t) {
                std::int32_t corner[3];
                for (int k = 0; k < 3; ++k) {
                    // An index out of range stands for the mesh's first vertex, as uploaded.
                    const std::int64_t index = mesh.Indexed ? mesh.Indices[t * 3 + static_cast<std::size_t>(k)]
                                                            : static_cast<std::int64_t>(t * 3) + k;
                    corner[k] = index >= 0 && index < n ? static_cast<std::int32_t>(index) : 0;
                }
                const WindowVertex* corners[3] = {base + corner[0], base + corner[1], base + corner[2]};
                if (!corners[0]->Valid() || !corners[1]->Valid() || !corners[2]->Valid() ||
                    MayCoverSample(corners, grid))
                    for (const std::int32_t c : corner) out.push_back(mesh.FirstVertex + c);
            }
        }
    });
    std::size_t total = 0;
    for (const auto& part : partKept) total += part.size();
    kept.reserve(total);
    for (const auto& part : partKept) kept.insert(kept.end(), part.begin(), part.end());
}

void SelectCoveringTriangles(std::span<const scene::Vector3> positions, std::span<const std::int32_t> indices,
                             const scene::Matrix4x4& world, const scene::Matrix4x4& viewProjection,
                             const SampleGrid& grid, std::vector<std::int32_t>& kept) {
    const CoverageMesh mesh{positions, indices, true, world, 0};
    SelectCoveringTriangles(std::span(&mesh, 1), viewProjection, grid, kept);
}

void CoveredTriangles::NewFrame() {
    std::erase_if(selections_, [](const auto& entry) { return !entry.second.Used; });
    for (auto& [owner, selection] : selections_) selection.Used = false;
    current_ = nullptr;
}

bool CoveredTriangles::Select(const void* owner, std::span<const CoverageMesh> meshes,
                              const scene::Matrix4x4& viewProjection, GLenum indexType) {
    SampleGrid grid = SampleGrid::Current();
    Selection& selection = selections_[owner];
    const bool samePlaces =
        selection.Worlds.size() == meshes.size() &&
        std::equal(meshes.begin(), meshes.end(), selection.Worlds.begin(),
                   [](const CoverageMesh& mesh, const scene::Matrix4x4& world) { return mesh.World == world; });
    if (samePlaces && selection.ViewProjection == viewProjection && selection.Grid == grid &&
        selection.Type == indexType) {
        selection.Used = true;
        current_ = &selection;
        return selection.Worth;
    }
    SelectCoveringTriangles(meshes, viewProjection, grid, kept_);
    selection.ViewProjection = viewProjection;
    selection.Grid = std::move(grid);
    selection.Worlds.clear();
    for (const CoverageMesh& mesh : meshes) selection.Worlds.push_back(mesh.World);
    selection.Used = true;
    std::size_t indices = 0;
    for (const CoverageMesh& mesh : meshes)
        indices += mesh.Positions.empty() ? 0
                   : mesh.Indexed         ? mesh.Indices.size() / 3 * 3
                                          : mesh.Positions.size() / 3 * 3;
    // Nearly all cover a sample: the mesh's own buffer draws the same for no upload.
    selection.Worth = kept_.size() * 10 < indices * 9;
    current_ = &selection;
    if (!selection.Worth) return false;
    // A fresh buffer: draws of an earlier frame may still read the old one.
    selection.Type = indexType;
    selection.Buffer = MakeIndexBuffer(
        GL_COPY_WRITE_BUFFER, std::span(reinterpret_cast<const std::uint32_t*>(kept_.data()), kept_.size()), indexType);
    glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
    selection.Count = static_cast<std::int32_t>(kept_.size());
    // The largest selections need not stay in the processor's memory between draws.
    if (kept_.capacity() > (1u << 20)) kept_ = {};
    return true;
}

}  // namespace tessaly::render::detail

#pragma once
// Screen triangles sampled on a grid of sample centres, for the projection's depth buffers.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "scene/model/Vector.h"

namespace tessaly::exporting::detail {

// Float to int with truncation toward zero, saturating; NaN gives 0.
inline std::int64_t Truncate(float value) {
    if (std::isnan(value)) return 0;
    if (value >= 9.2e18f) return std::numeric_limits<std::int64_t>::max() / 4;
    if (value <= -9.2e18f) return std::numeric_limits<std::int64_t>::min() / 4;
    return static_cast<std::int64_t>(value);
}

// Samples at a whole number of samples per pixel (twice the drawing size in each direction
// unless said otherwise), at most 4096 samples a side.
struct SampleGrid {
    static constexpr int MaximumResolution = 4096;

    int ResolutionX = 1, ResolutionY = 1;
    float ScaleX = 1, ScaleY = 1;  // samples per screen pixel

    static SampleGrid For(float width, float height, int perPixel = 2) {
        SampleGrid grid;
        grid.ResolutionX = Resolution(width, perPixel);
        grid.ResolutionY = Resolution(height, perPixel);
        grid.ScaleX = grid.ResolutionX / std::max(1.0f, width);
        grid.ScaleY = grid.ResolutionY / std::max(1.0f, height);
        return grid;
    }
    std::size_t Samples() const {
        return static_cast<std::size_t>(ResolutionX) * static_cast<std::size_t>(ResolutionY);
    }

private:
    static int Resolution(float size, int perPixel) {
        return static_cast<int>(std::clamp<std::int64_t>(Truncate(size) * perPixel, 1, MaximumResolution));
    }
};

// Calls visit(sample index, w0, w1, w2) with the barycentric weights of the sample centre for
// every sample whose centre lies in the triangle or, with a reach above 0, within that many
// samples of it (the weights of such samples may be negative). Returns 2 when the triangle
// lies off the grid or is degenerate, -1 otherwise.
template <class Visit>
int ScanTriangle(const SampleGrid& grid, scene::Vector2 a, scene::Vector2 b, scene::Vector2 c, float reach,
                 Visit&& visit) {
    constexpr float SmallestPositive = 1.4e-45f;
    const float x0 = a.X * grid.ScaleX, y0 = a.Y * grid.ScaleY;
    const float x1 = b.X * grid.ScaleX, y1 = b.Y * grid.ScaleY;
    const float x2 = c.X * grid.ScaleX, y2 = c.Y * grid.ScaleY;
    const float minX = std::min({x0, x1, x2}) - reach, maxX = std::max({x0, x1, x2}) + reach;
    const float minY = std::min({y0, y1, y2}) - reach, maxY = std::max({y0, y1, y2}) + reach;
    if (!(std::isfinite(minX) && std::isfinite(maxX) && std::isfinite(minY) && std::isfinite(maxY))) return 2;
    const std::int64_t firstColumn = std::max<std::int64_t>(0, Truncate(std::floor(minX)));
    const std::int64_t lastColumn = std::min<std::int64_t>(grid.ResolutionX - 1, Truncate(std::ceil(maxX)));
    const std::int64_t firstRow = std::max<std::int64_t>(0, Truncate(std::floor(minY)));
    const std::int64_t lastRow = std::min<std::int64_t>(grid.ResolutionY - 1, Truncate(std::ceil(maxY)));
    if (firstColumn > lastColumn || firstRow > lastRow) return 2;
    const float area = (x1 - x0) * (y2 - y0) - (y1 - y0) * (x2 - x0);
    if (!(std::fabs(area) >= SmallestPositive)) return 2;
    // Barycentric weights at sample centres; the reciprocal saves two divisions a sample.
    const float inverse = 1 / area;
    // A weight may go as far below 0 as the reach across its opposite edge allows.
    double edges[3] = {0, 0, 0};
    float margins[3] = {0, 0, 0};
    if (reach > 0) {
        auto length = [](double dx, double dy) { return std::sqrt(dx * dx + dy * dy); };
        edges[0] = length(static_cast<double>(x1) - x2, static_cast<double>(y1) - y2);
        edges[1] = length(static_cast<double>(x2) - x0, static_cast<double>(y2) - y0);
        edges[2] = length(static_cast<double>(x0) - x1, static_cast<double>(y0) - y1);
        for (int k = 0; k < 3; ++k) margins[k] = static_cast<float>(reach * edges[k] / std::fabs(area));
    }
    // Per row, the columns where all three weights are about within their margins (the weights
    // are linear in x); one column of margin on each side is tested exactly like the rest.
    const double sign = area > 0 ? 1 : -1;
    const double slopes[3] = {(static_cast<double>(y1) - y2) * sign, (static_cast<double>(y2) - y0) * sign,
                              (static_cast<double>(y0) - y1) * sign};
    for (std::int64_t i = firstRow; i <= lastRow; ++i) {
        const float py = static_cast<float>(i) + 0.5f;
        const std::size_t rowStart = static_cast<std::size_t>(i) * static_cast<std::size_t>(grid.ResolutionX);
        const double c0 = (static_cast<double>(x1) * (y2 - static_cast<double>(py)) -
                           static_cast<double>(x2) * (y1 - static_cast<double>(py))) *
                          sign;
        const double c1 = (static_cast<double>(x2) * (y0 - static_cast<double>(py)) -
                           static_cast<double>(x0) * (y2 - static_cast<double>(py))) *
                          sign;
        const double offsets[3] = {c0 + reach * edges[0], c1 + reach * edges[1],
                                   std::fabs(static_cast<double>(area)) - c0 - c1 + reach * edges[2]};
        double lo = static_cast<double>(firstColumn), hi = static_cast<double>(lastColumn) + 1;
        for (int k = 0; k < 3; ++k) {
            if (slopes[k] > 0)
                lo = std::max(lo, -offsets[k] / slopes[k]);
            else if (slopes[k] < 0)
                hi = std::min(hi, -offsets[k] / slopes[k]);
            else if (offsets[k] < 0)
                lo = hi + 1;
        }
        const std::int64_t from = std::max<std::int64_t>(
            firstColumn, static_cast<std::int64_t>(std::ceil(std::clamp(lo, -1.0, 1e7) - 0.5)) - 1);
        const std::int64_t to = std::min<std::int64_t>(
            lastColumn, static_cast<std::int64_t>(std::floor(std::clamp(hi, -1.0, 1e7) - 0.5)) + 1);
        for (std::int64_t j = from; j <= to; ++j) {
            const float px = static_cast<float>(j) + 0.5f;
            const float w0 = ((x1 - px) * (y2 - py) - (y1 - py) * (x2 - px)) * inverse;
            if (w0 < -margins[0]) continue;
            const float w1 = ((y0 - py) * (x2 - px) - (y2 - py) * (x0 - px)) * inverse;
            const float w2 = 1 - w0 - w1;
            if (w1 < -margins[1] || w2 < -margins[2]) continue;
            visit(rowStart + static_cast<std::size_t>(j), w0, w1, w2);
        }
    }
    return -1;
}

}  // namespace tessaly::exporting::detail

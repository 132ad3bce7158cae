/*
 * Turns pixels into 32-bit bitmap sections whose colour channels are multiplied by alpha.
 * FromStraightBgra converts a frame pixel by pixel at its own size. FromPicture gets the weights
 * for each axis from Taps, filters source rows across, sums them down and rounds to bytes only at
 * the end. Both write rows packed at width * 4 bytes and return null when the section cannot be
 * created.
 */
#include "shell/Handlers/detail/ThumbnailBitmaps.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tessaly::shell::detail {

namespace {

// Adding 127 rounds to the nearest value: 200 at alpha 128 is 25600 / 255 = 100.4, giving 100.
// Colour 255 gives alpha itself, so no result exceeds alpha.
std::uint8_t Premultiply(std::uint8_t colour, std::uint8_t alpha) {
    return static_cast<std::uint8_t>((static_cast<unsigned>(colour) * alpha + 127) / 255);
}

// The source pixels that make up each target pixel along one axis, with their weights: the
// overlap of source and target cells when shrinking (the area average), linear interpolation
// between the nearest centres when growing.
struct Tap {
    int Source;
    float Weight;
};
// Both lengths must be at least 1, which FromPicture ensures. The weights of one target pixel add
// up to 1 apart from rounding, so an even area keeps its value.
std::vector<std::vector<Tap>> Taps(int from, int to) {
    std::vector<std::vector<Tap>> taps(static_cast<std::size_t>(to));
    const double scale = static_cast<double>(from) / to;
    for (int j = 0; j < to; ++j) {
        auto& list = taps[static_cast<std::size_t>(j)];
        if (scale >= 1) {
            const double begin = j * scale, end = (j + 1) * scale;
            // From 5 to 2 pixels scale is 2.5: target 0 spans 0 to 2.5 and takes sources 0, 1 and
            // 2 with weights 0.4, 0.4 and 0.2. The test against from stops an end that rounds past
            // the last pixel.
            for (int i = static_cast<int>(begin); i < from && i < end; ++i) {
                const double overlap = std::min<double>(end, i + 1) - std::max<double>(begin, i);
                if (overlap > 0) list.push_back({i, static_cast<float>(overlap / scale)});
            }
        } else {
            // Pixel centres lie at half positions, hence the two 0.5 terms. From 2 to 4 pixels,
            // target 1 has its centre at 0.25 and mixes sources 0 and 1 as 0.75 and 0.25; target 0
            // would fall at -0.25 and is clamped to source 0 alone.
            const double centre = std::clamp((j + 0.5) * scale - 0.5, 0.0, static_cast<double>(from - 1));
            const int left = static_cast<int>(centre);
            const double t = centre - left;
            list.push_back({left, static_cast<float>(1 - t)});
            if (t > 0 && left + 1 < from) list.push_back({left + 1, static_cast<float>(t)});
        }
    }
    return taps;
}

}  // namespace

HBITMAP ThumbnailBitmaps::FromStraightBgra(const std::uint8_t* pixels, int width, int height, std::ptrdiff_t stride) {
    HBITMAP bitmap = CreateDibSection32(width, height);
    if (bitmap == nullptr) return nullptr;
    for (int y = 0; y < height; ++y) {
        // The source advances by its stride, which may include padding, while the target rows are
        // packed.
        const std::uint8_t* in = pixels + y * stride;
        std::uint8_t* out = bitmap->Bits + static_cast<std::ptrdiff_t>(y) * width * 4;
        for (int x = 0; x < width; ++x, in += 4, out += 4) {
            const std::uint8_t alpha = in[3];
            out[0] = Premultiply(in[0], alpha);
            out[1] = Premultiply(in[1], alpha);
            out[2] = Premultiply(in[2], alpha);
            out[3] = alpha;
        }
    }
    return bitmap;
}

HBITMAP ThumbnailBitmaps::FromPicture(const scene::ScenePicture& picture, int size) {
    const int width = picture.Width, height = picture.Height;
    // The pixel count is multiplied as size_t, since the product of two ints could overflow. A
    // picture with fewer pixels than its dimensions claim is refused, because filterRow would read
    // past its end.
    if (width <= 0 || height <= 0 || size <= 0 ||
        picture.Argb.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
        return nullptr;
    const int longer = std::max(width, height);
    // 300 by 100 at size 256 becomes 256 by 85. For 1000 by 1 the height rounds to 0 and is raised
    // to 1.
    const int targetWidth = std::max(1, static_cast<int>(std::lround(static_cast<double>(width) * size / longer)));
    const int targetHeight = std::max(1, static_cast<int>(std::lround(static_cast<double>(height) * size / longer)));

    // One source row filtered across into premultiplied B, G, R, A; rows are filtered as the
    // target rows need them, so memory stays that of a few target rows whatever the picture.
    const auto across = Taps(width, targetWidth);
    const auto down = Taps(height, targetHeight);
    std::vector<float> row(static_cast<std::size_t>(targetWidth) * 4);
    // Each call overwrites the shared row buffer, so the caller must add it to its sums before
    // filtering the next source row.
    auto filterRow = [&](int y) {
        std::fill(row.begin(), row.end(), 0.0f);
        const std::uint32_t* in = picture.Argb.data() + static_cast<std::size_t>(y) * width;
        for (int x = 0; x < targetWidth; ++x) {
            float* out = &row[static_cast<std::size_t>(x) * 4];
            for (const auto& tap : across[static_cast<std::size_t>(x)]) {
                const std::uint32_t argb = in[tap.Source];
                const float alpha = static_cast<float>(argb >> 24);
                // Colour is weighted by alpha so that hidden colour in transparent pixels does not
                // bleed in. Opaque red and a transparent pixel at half weight each give red 127.5
                // and alpha 127.5, still pure red at half cover.
                const float weight = tap.Weight * alpha / 255.0f;
                out[0] += static_cast<float>(argb & 0xFF) * weight;
                out[1] += static_cast<float>((argb >> 8) & 0xFF) * weight;
                out[2] += static_cast<float>((argb >> 16) & 0xFF) * weight;
                out[3] += alpha * tap.Weight;
            }
        }
    };
    HBITMAP bitmap = CreateDibSection32(targetWidth, targetHeight);
    if (bitmap == nullptr) return nullptr;
    std::vector<float> sums(row.size());
    for (int y = 0; y < targetHeight; ++y) {
        std::fill(sums.begin(), sums.end(), 0.0f);
        for (const auto& tap : down[static_cast<std::size_t>(y)]) {
            filterRow(tap.Source);
            for (std::size_t i = 0; i < sums.size(); ++i) sums[i] += row[i] * tap.Weight;
        }
        for (int x = 0; x < targetWidth; ++x) {
            const float* sum = &sums[static_cast<std::size_t>(x) * 4];
            std::uint8_t* out = bitmap->Bits + (static_cast<std::size_t>(y) * targetWidth + x) * 4;
            const float alpha = std::clamp(sum[3], 0.0f, 255.0f);
            // Float rounding can lift a colour sum slightly above alpha, which premultiplied
            // pixels must not have; clamping to alpha before both are rounded keeps the order.
            for (int c = 0; c < 3; ++c)
                out[c] = static_cast<std::uint8_t>(std::lround(std::clamp(sum[c], 0.0f, alpha)));
            out[3] = static_cast<std::uint8_t>(std::lround(alpha));
        }
    }
    return bitmap;
}

}  // namespace tessaly::shell::detail

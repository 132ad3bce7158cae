// Encoding a 1920x1080 picture of smooth shading with a transparent border, as the export page
// writes the 3D view, in each format with its default options.
#include <benchmark/benchmark.h>

#include <cmath>

#include "platform/pictures/PictureEncoder.h"

namespace {

using namespace tessaly::platform;

// The picture is filled on the first call and kept for the process, so all encoders get identical
// input. BM_Encode1080p calls this before its timed loop, which keeps the filling out of the
// figures.
const std::vector<std::uint8_t>& Pixels() {
    static const std::vector<std::uint8_t> pixels = [] {
        std::vector<std::uint8_t> p(1920 * 1080 * 4);
        for (int y = 0; y < 1080; ++y) {
            for (int x = 0; x < 1920; ++x) {
                std::uint8_t* q = &p[(y * 1920 + x) * 4];
                // The sine and cosine product lies in -1 to 1, so shade stays in 0 to 1 and each
                // channel fits a byte: red 60 to 210, green 80 to 200, blue 120 to 220.
                double shade = 0.5 + 0.5 * std::sin(x * 0.01) * std::cos(y * 0.013);
                q[0] = static_cast<std::uint8_t>(60 + 150 * shade);
                q[1] = static_cast<std::uint8_t>(80 + 120 * shade);
                q[2] = static_cast<std::uint8_t>(120 + 100 * shade);
                // Only the left and right 100 columns are transparent, and they keep their shaded
                // colour under alpha 0.
                q[3] = x < 100 || x >= 1820 ? 0 : 255;
            }
        }
        return p;
    }();
    return pixels;
}

void BM_Encode1080p(benchmark::State& state, const PictureEncoder* encoder) {
    PixelView view{Pixels().data(), 1920, 1080, 1920 * 4, PixelOrder::Rgba};
    std::size_t bytes = 0;
    for (auto _ : state) bytes = encoder->Encode(view, EncodeOptions{}).size();
    state.counters["bytes"] = static_cast<double>(bytes);
}

// Initialising this constant registers the benchmarks before main runs them; encoders that report
// themselves unavailable get no entry.
const bool registered = [] {
    for (const PictureEncoder* encoder : PictureEncoder::All()) {
        if (!encoder->IsAvailable()) continue;
        benchmark::RegisterBenchmark(("BM_Encode1080p/" + std::string(encoder->Name())).c_str(), BM_Encode1080p,
                                     encoder)
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace

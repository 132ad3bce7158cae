/*
 * Builds scenes of wavy triangle grids and reads this process's memory figures from Linux's proc
 * files. A benchmark builds its scene first, then reads the resident size, calls ResetPeak, runs
 * the export and reads the peak; without the reset, the peak would still hold earlier work.
 */
#pragma once
// Large scenes and memory readings shared by the export benchmarks.
#include <cmath>
#include <fstream>
#include <memory>
#include <string>

#include "scene/model/MeshScene.h"

namespace tessaly::bench {

// A scene of `nodes` wavy grids, as a tessellated model would give them, with about
// `triangles` triangles in all.
inline std::unique_ptr<scene::MeshScene> MakeScene(std::int64_t triangles, int nodes) {
    auto result = std::make_unique<scene::MeshScene>();
    // Each cell has two triangles: 1,000,000 in 8 nodes is 125,000 each, so 250 cells a side.
    // Other counts round down.
    const auto side = static_cast<int>(std::sqrt(static_cast<double>(triangles / nodes) / 2));
    for (int n = 0; n < nodes; ++n) {
        auto geometry = std::make_shared<scene::MeshGeometry>();
        geometry->Positions.reserve(static_cast<std::size_t>((side + 1) * (side + 1)));
        for (int j = 0; j <= side; ++j)
            for (int i = 0; i <= side; ++i) {
                const float x = i * 0.731f + n * 400.0f;
                const float z = j * 0.619f;
                geometry->Positions.push_back({x, 3.7f * std::sin(x * 0.05f) * std::cos(z * 0.07f), z});
            }
        geometry->Normals.assign(geometry->Positions.size(), {0, 1, 0});
        geometry->Indices.reserve(static_cast<std::size_t>(side * side * 6));
        for (int j = 0; j < side; ++j)
            for (int i = 0; i < side; ++i) {
                const std::int32_t a = j * (side + 1) + i, b = a + 1, c = a + side + 1, d = c + 1;
                geometry->Indices.insert(geometry->Indices.end(), {a, c, b, b, c, d});
            }
        result->Add(scene::MeshNode("grid " + std::to_string(n), geometry));
    }
    return result;
}

inline double StatusMegabytes(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    // The kernel gives these values in kB, hence the division; an absent key yields 0.
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::string(key).size())) / 1024.0;
    return 0;
}

inline void ResetPeak() {
    // Lowers the recorded peak to the current resident size.
    std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace tessaly::bench

#pragma once
// Readers for what the mesh writers wrote, independent of the writers' code, and the outside
// tools that check the files when they are installed.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "scene/model/Vector.h"

namespace tessaly::exporting::readback {

using Triangle = std::array<std::int64_t, 3>;

// Positions and triangles of one read-back mesh.
struct Mesh {
    std::vector<scene::Vector3> Positions;
    std::vector<Triangle> Triangles;
};

// Six times the signed volume enclosed by the triangles; positive when they face outward.
inline double Volume(const Mesh& mesh) {
    double volume = 0;
    for (const auto& t : mesh.Triangles) {
        const auto& a = mesh.Positions.at(static_cast<std::size_t>(t[0]));
        const auto& b = mesh.Positions.at(static_cast<std::size_t>(t[1]));
        const auto& c = mesh.Positions.at(static_cast<std::size_t>(t[2]));
        volume += double(a.X) * (double(b.Y) * c.Z - double(b.Z) * c.Y) -
                  double(a.Y) * (double(b.X) * c.Z - double(b.Z) * c.X) +
                  double(a.Z) * (double(b.X) * c.Y - double(b.Y) * c.X);
    }
    return volume;
}

template <class T>
T Get(const std::string& bytes, std::size_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

// Output and exit status of a shell command.
struct CommandResult {
    std::string Output;
    int Status = -1;
};
inline CommandResult Run(const std::string& command) {
    CommandResult result;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.Output.append(buffer, n);
    result.Status = ::pclose(pipe);
    return result;
}
inline bool HasProgram(const std::string& name) {
    return Run("command -v " + name).Status == 0;
}
inline std::string Quote(const std::filesystem::path& path) {
    std::string text = "'";
    for (char c : path.string()) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return text + "'";
}

// The number after "<label>:" on a line of `assimp info`, or -1.
inline long long InfoNumber(const std::string& output, const std::string& label) {
    std::size_t pos = 0;
    while ((pos = output.find(label + ":", pos)) != std::string::npos) {
        if (pos == 0 || output[pos - 1] == '\n') return std::atoll(output.c_str() + pos + label.size() + 1);
        ++pos;
    }
    return -1;
}

}  // namespace tessaly::exporting::readback

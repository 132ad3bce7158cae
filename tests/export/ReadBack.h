/*
 * Parses binary STL, GLB and zip output from raw bytes, so that tests can compare its content with
 * what was meant to be written. STL facets and GLB meshes both end up as a Mesh, from FacetMesh
 * and GltfMesh, and Volume can then measure either one. Format checks inside the readers are
 * non-fatal gtest expectations: a mismatch fails the test but parsing goes on. The last helpers
 * run shell commands and pick numbers out of their output.
 */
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

#include <gtest/gtest.h>
#include <zip.h>

#include <nlohmann/json.hpp>

#include "scene/model/Vector.h"

namespace tessaly::exporting::readback {

using Triangle = std::array<std::int64_t, 3>;

// Positions and triangles of one read-back mesh.
struct Mesh {
    std::vector<scene::Vector3> Positions;
    // Each entry indexes Positions; 64 bits wide so that unsigned 32-bit indices fit unchanged.
    std::vector<Triangle> Triangles;
};

// Six times the signed volume enclosed by the triangles; positive when they face outward.
inline double Volume(const Mesh& mesh) {
    double volume = 0;
    for (const auto& t : mesh.Triangles) {
        // at() throws on an index outside Positions, and a negative one becomes huge in the cast,
        // so it throws too.
        const auto& a = mesh.Positions.at(static_cast<std::size_t>(t[0]));
        const auto& b = mesh.Positions.at(static_cast<std::size_t>(t[1]));
        const auto& c = mesh.Positions.at(static_cast<std::size_t>(t[2]));
        volume += double(a.X) * (double(b.Y) * c.Z - double(b.Z) * c.Y) -
                  double(a.Y) * (double(b.X) * c.Z - double(b.Z) * c.X) +
                  double(a.Z) * (double(b.X) * c.Y - double(b.Y) * c.X);
    }
    return volume;
}

// Copies with memcpy because offsets need not be aligned for T. Bytes are taken in host order, and
// the caller must keep offset + sizeof(T) within the string.
template <class T>
T Get(const std::string& bytes, std::size_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

using scene::Vector3;

struct StlFile {
    std::uint32_t Count = 0;
    std::vector<std::array<Vector3, 4>> Facets;  // normal, then the corners
    std::vector<std::uint16_t> Attributes;
};

inline StlFile ReadBinaryStl(const std::string& bytes) {
    StlFile stl;
    EXPECT_GE(bytes.size(), 84u);
    EXPECT_EQ(bytes.substr(0, 10), std::string("COLOR=\xFF\xFF\xFF\xFF", 10));
    stl.Count = Get<std::uint32_t>(bytes, 80);
    EXPECT_EQ(bytes.size(), 84 + 50ull * stl.Count);
    // Bounded by the bytes present rather than by Count, so a wrong Count cannot push the reads
    // past the end. Two facets take 84 + 2 * 50 = 184 bytes.
    for (std::size_t offset = 84; offset + 50 <= bytes.size(); offset += 50) {
        std::array<Vector3, 4> facet;
        // Relies on Vector3 being three packed 4-byte values: four vectors fill 48 bytes, and the
        // attribute takes the last two.
        std::memcpy(facet.data(), bytes.data() + offset, 48);
        stl.Facets.push_back(facet);
        stl.Attributes.push_back(Get<std::uint16_t>(bytes, offset + 48));
    }
    return stl;
}

// Turns facets [first, first + count) into a mesh without merging shared corners, so the second
// triangle is always {3, 4, 5}. The range must lie within facets.
inline Mesh FacetMesh(const std::vector<std::array<Vector3, 4>>& facets, std::size_t first, std::size_t count) {
    Mesh mesh;
    for (std::size_t i = first; i < first + count; ++i) {
        const auto base = static_cast<std::int64_t>(mesh.Positions.size());
        for (int k = 1; k <= 3; ++k) mesh.Positions.push_back(facets[i][k]);
        mesh.Triangles.push_back({base, base + 1, base + 2});
    }
    return mesh;
}

struct GltfFile {
    nlohmann::json Json;
    // Stays empty when nothing follows the JSON chunk.
    std::string Buffer;
};

inline GltfFile ReadGlb(const std::string& bytes) {
    GltfFile file;
    EXPECT_EQ(Get<std::uint32_t>(bytes, 0), 0x46546C67u);
    EXPECT_EQ(Get<std::uint32_t>(bytes, 4), 2u);
    EXPECT_EQ(Get<std::uint32_t>(bytes, 8), bytes.size());
    const std::uint32_t jsonLength = Get<std::uint32_t>(bytes, 12);
    EXPECT_EQ(jsonLength % 4, 0u);
    EXPECT_EQ(Get<std::uint32_t>(bytes, 16), 0x4E4F534Au);
    file.Json = nlohmann::json::parse(bytes.substr(20, jsonLength));
    // With a jsonLength of 100 the next chunk starts at 120 and its payload at 128, after its
    // length and type.
    const std::size_t bin = 20 + jsonLength;
    if (bin < bytes.size()) {
        const std::uint32_t binLength = Get<std::uint32_t>(bytes, bin);
        EXPECT_EQ(binLength % 4, 0u);
        EXPECT_EQ(Get<std::uint32_t>(bytes, bin + 4), 0x004E4942u);
        EXPECT_EQ(bin + 8 + binLength, bytes.size());
        file.Buffer = bytes.substr(bin + 8, binLength);
    }
    return file;
}

// The positions (in metres, untransformed) and triangles of mesh k.
inline Mesh GltfMesh(const GltfFile& file, std::size_t k) {
    const auto& json = file.Json;
    const auto& primitive = json["meshes"][k]["primitives"][0];
    // Pairs an accessor with the bytes of its whole buffer view. Only the view's byteOffset is
    // applied, so elements are read from the start of the view.
    auto data = [&](std::size_t accessor) {
        const auto& a = json["accessors"][accessor];
        const auto& view = json["bufferViews"][a["bufferView"].get<std::size_t>()];
        return std::make_pair(
            a, file.Buffer.substr(view["byteOffset"].get<std::size_t>(), view["byteLength"].get<std::size_t>()));
    };
    Mesh mesh;
    const auto [positions, pbytes] = data(primitive["attributes"]["POSITION"]);
    for (std::size_t i = 0; i < positions["count"].get<std::size_t>(); ++i)
        mesh.Positions.push_back(Get<Vector3>(pbytes, 12 * i));
    const auto [indices, ibytes] = data(primitive["indices"]);
    // Indices are read as 32-bit values, three per triangle; a count of 6 gives i = 0 and 3, and
    // an incomplete last triple is dropped.
    for (std::size_t i = 0; i + 2 < indices["count"].get<std::size_t>(); i += 3)
        mesh.Triangles.push_back({Get<std::uint32_t>(ibytes, 4 * i), Get<std::uint32_t>(ibytes, 4 * i + 4),
                                  Get<std::uint32_t>(ibytes, 4 * i + 8)});
    return mesh;
}

// The entries of a zip archive, name and bytes.
inline std::vector<std::pair<std::string, std::string>> ReadZip(const std::filesystem::path& path) {
    std::vector<std::pair<std::string, std::string>> entries;
    int error = 0;
    // ZIP_CHECKCONS makes opening fail on an inconsistent archive, which is reported here and
    // yields an empty list.
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    EXPECT_NE(archive, nullptr) << "zip error " << error;
    if (!archive) return entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(archive, i, 0, &st);
        std::string data(st.size, '\0');
        zip_file_t* f = zip_fopen_index(archive, i, 0);
        EXPECT_EQ(zip_fread(f, data.data(), st.size), static_cast<zip_int64_t>(st.size));
        zip_fclose(f);
        entries.emplace_back(st.name, data);
    }
    zip_close(archive);
    return entries;
}

// Output and exit status of a shell command.
struct CommandResult {
    std::string Output;
    // The raw value from pclose, not the exit code: on Linux an exit code of 1 shows up as 256.
    // Zero means success, and -1 remains if the pipe could not be opened.
    int Status = -1;
};
inline CommandResult Run(const std::string& command) {
    CommandResult result;
    // Merges stderr into the captured text, so a tool's error messages reach Output as well.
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
    // A single quote cannot be escaped inside single quotes, so it closes the string, adds an
    // escaped quote and reopens it: it's becomes 'it'\''s'.
    for (char c : path.string()) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return text + "'";
}

// The number after "<label>:" on a line of `assimp info`, or -1.
inline long long InfoNumber(const std::string& output, const std::string& label) {
    std::size_t pos = 0;
    while ((pos = output.find(label + ":", pos)) != std::string::npos) {
        // Accepts the label only at the start of a line, so "Faces" does not match inside "Total
        // Faces:". atoll skips the blanks after the colon and gives 0 if no digits follow.
        if (pos == 0 || output[pos - 1] == '\n') return std::atoll(output.c_str() + pos + label.size() + 1);
        ++pos;
    }
    return -1;
}

}  // namespace tessaly::exporting::readback

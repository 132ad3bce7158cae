// Mesh exchange export of a 4-million-triangle scene: time, output rate and peak memory per
// format. "File" cases write through the writer's file path (temporary file, fsync, rename);
// "Stream" cases write binary STL and GLB into a discarding stream, which is the writer's own
// work on one core. "extra_MB" is the peak resident size beyond the built scene.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <ostream>
#include <streambuf>
#include <string>

#include "bench/export/BenchScene.h"
#include "export/MeshFbxWriter.h"
#include "export/MeshGltfWriter.h"
#include "export/MeshObjWriter.h"
#include "export/MeshPlyWriter.h"
#include "export/MeshStlWriter.h"
#include "export/MeshThreeMfWriter.h"

namespace {

using namespace tessaly;

// Built on the first call and kept to the end, so the cases share one scene and its cost falls
// outside their timed loops. Each of the 8 grids has 500 by 500 cells of two triangles, exactly
// 4,000,000 in all.
const scene::MeshScene& SharedScene() {
    static const auto scene = bench::MakeScene(4'000'000, 8);
    return *scene;
}

std::int64_t Triangles(const scene::MeshScene& scene) {
    std::int64_t triangles = 0;
    for (const auto& node : scene.Nodes()) triangles += node.Geometry->TriangleCount();
    return triangles;
}

// Writer needs a const Write that takes a scene, a path and options. The main file stays between
// iterations, so later ones write over it; it is removed after the loop.
template <typename Writer>
void WriteFile(benchmark::State& state, const char* extension, bool binary) {
    const auto& scene = SharedScene();
    const auto path = std::filesystem::temp_directory_path() / (std::string("tessaly-mesh-bench") + extension);
    const Writer writer;
    double before = 0, peak = 0;
    std::uintmax_t bytes = 0;
    for (auto _ : state) {
        // Read after the scene exists, so the scene is part of the baseline and not of extra_MB.
        before = bench::StatusMegabytes("VmRSS:");
        bench::ResetPeak();
        // New options for each write, so Companions names only the files of this one.
        exporting::MeshWriteOptions options;
        options.Binary = binary;
        writer.Write(scene, path.string(), options);
        peak = bench::StatusMegabytes("VmHWM:");
        bytes = std::filesystem::file_size(path);
        // Some output is spread over several files. The companions are named relative to the main
        // file's folder; their sizes join the total and they are deleted at once.
        for (const auto& companion : options.Companions) {
            bytes += std::filesystem::file_size(path.parent_path() / companion);
            std::filesystem::remove(path.parent_path() / companion);
        }
    }
    // Takes the last iteration's size for all of them, which holds because the scene and options
    // do not change.
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
    state.counters["triangles"] = static_cast<double>(Triangles(scene));
    state.counters["file_MB"] = static_cast<double>(bytes) / (1 << 20);
    state.counters["extra_MB"] = peak - before;
    std::filesystem::remove(path);
}

// Counts what it is given and keeps nothing.
class Discard : public std::streambuf {
public:
    std::int64_t Count = 0;

protected:
    // Returning n tells the stream that everything was accepted; a smaller number would set its
    // error state and stop the writer.
    std::streamsize xsputn(const char*, std::streamsize n) override {
        Count += n;
        return n;
    }
    // With no buffer set, single characters arrive here one by one. The result must differ from
    // end-of-file, which would mean failure, and not_eof ensures that.
    int_type overflow(int_type ch) override {
        ++Count;
        return traits_type::not_eof(ch);
    }
};

// Write is called with the scene and an output stream, and does the whole export.
template <typename Write>
void WriteStream(benchmark::State& state, Write write) {
    const auto& scene = SharedScene();
    std::int64_t bytes = 0;
    double before = 0, peak = 0;
    for (auto _ : state) {
        before = bench::StatusMegabytes("VmRSS:");
        bench::ResetPeak();
        // A new sink per iteration, so its count is the size of one export and not a running sum.
        Discard sink;
        std::ostream stream(&sink);
        write(scene, stream);
        bytes = sink.Count;
        peak = bench::StatusMegabytes("VmHWM:");
    }
    state.SetBytesProcessed(bytes * state.iterations());
    state.counters["output_MB"] = static_cast<double>(bytes) / (1 << 20);
    state.counters["extra_MB"] = peak - before;
}

void StlBinaryFile(benchmark::State& s) {
    WriteFile<exporting::MeshStlWriter>(s, ".stl", true);
}
void StlAsciiFile(benchmark::State& s) {
    WriteFile<exporting::MeshStlWriter>(s, ".stl", false);
}
void GlbFile(benchmark::State& s) {
    WriteFile<exporting::MeshGltfWriter>(s, ".glb", true);
}
// Passing false for the glTF writer selects the .gltf form; GlbFile uses the same writer for the
// binary one.
void GltfFile(benchmark::State& s) {
    WriteFile<exporting::MeshGltfWriter>(s, ".gltf", false);
}
void PlyBinaryFile(benchmark::State& s) {
    WriteFile<exporting::MeshPlyWriter>(s, ".ply", true);
}
void PlyAsciiFile(benchmark::State& s) {
    WriteFile<exporting::MeshPlyWriter>(s, ".ply", false);
}
void ObjFile(benchmark::State& s) {
    WriteFile<exporting::MeshObjWriter>(s, ".obj", false);
}
void FbxFile(benchmark::State& s) {
    WriteFile<exporting::MeshFbxWriter>(s, ".fbx", false);
}
void ThreeMfFile(benchmark::State& s) {
    WriteFile<exporting::MeshThreeMfWriter>(s, ".3mf", false);
}

// Calls the writer's stream function directly, so no temporary file, fsync or rename is in the
// time.
void StlBinaryStream(benchmark::State& s) {
    WriteStream(
        s, [](const scene::MeshScene& scene, std::ostream& out) { exporting::MeshStlWriter::Write(scene, out, true); });
}
void GlbStream(benchmark::State& s) {
    WriteStream(s, [](const scene::MeshScene& scene, std::ostream& out) {
        exporting::MeshGltfWriter::WriteBinary(scene, out, exporting::MeshWriteOptions());
    });
}

// The stream cases repeat for at least two seconds. The file cases below have fixed, small counts,
// since each iteration writes a whole file to disk.
BENCHMARK(StlBinaryStream)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(GlbStream)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(StlBinaryFile)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(GlbFile)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(GltfFile)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(PlyBinaryFile)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(StlAsciiFile)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(PlyAsciiFile)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(ObjFile)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(FbxFile)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(ThreeMfFile)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

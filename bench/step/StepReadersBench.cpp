// Interpretation speed of the leaf readers: boxes and cylinders of exact B-rep read into bodies,
// with and without indexing the file first.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "step/StepFile.h"
#include "step/StepGeometry.h"
#include "step/StepStyles.h"
#include "step/StepTopology.h"
#include "step/StepUnits.h"

namespace {

using namespace tessaly::step;

// Appends records numbered from 1 without gaps. Add returns the number, so a record can only refer
// to ones already written. The text is held by reference and must outlive the writer.
class Writer {
public:
    explicit Writer(std::string& text) : text_(text) {}
    // The format gives the record without its number and semicolon. Arguments must match its
    // conversions exactly, as they pass straight to snprintf. The number and record together must
    // stay below 512 characters, because the append relies on the length snprintf returns, which
    // is that of the full text even when it is cut.
    int Add(const char* format, auto... arguments) {
        const int number = next_++;
        char line[512];
        int length = std::snprintf(line, sizeof line, "#%d=", number);
        length += std::snprintf(line + length, sizeof line - static_cast<std::size_t>(length), format, arguments...);
        text_.append(line, static_cast<std::size_t>(length));
        text_ += ";\n";
        return number;
    }

private:
    std::string& text_;
    int next_ = 1;
};

// One box solid of six planar faces and twelve line edges; returns the solid's number.
int Box(Writer& out, double x, double y, double z, double size) {
    // The bits of a corner's index choose its side on each axis: bit 0 for x, bit 1 for y, bit 2
    // for z. Corner 5 (binary 101) is at (x + size, y, z + size).
    int vertices[8], points[8];
    for (int i = 0; i < 8; ++i) {
        points[i] = out.Add("CARTESIAN_POINT('',(%.4f,%.4f,%.4f))", x + (i & 1) * size, y + ((i >> 1) & 1) * size,
                            z + ((i >> 2) & 1) * size);
        vertices[i] = out.Add("VERTEX_POINT('',#%d)", points[i]);
    }
    // The point after each %d makes the component a real number in Part 21 syntax, as in "1.".
    int axes[3];
    for (int a = 0; a < 3; ++a)
        axes[a] = out.Add("DIRECTION('',(%d.,%d.,%d.))", a == 0 ? 1 : 0, a == 1 ? 1 : 0, a == 2 ? 1 : 0);
    int negative[3];
    for (int a = 0; a < 3; ++a)
        negative[a] = out.Add("DIRECTION('',(%d.,%d.,%d.))", a == 0 ? -1 : 0, a == 1 ? -1 : 0, a == 2 ? -1 : 0);
    // Edge record numbers, keyed by corner pair with the lower index first.
    std::map<std::pair<int, int>, int> edges;
    for (int i = 0; i < 8; ++i)
        for (int a = 0; a < 3; ++a) {
            // An edge starts only at the corner whose bit for that axis is clear, so each of the
            // twelve is written once. Corner 1 skips x and gives the edges 1-3 along y and 1-5
            // along z.
            if (i & (1 << a)) continue;
            const int j = i | (1 << a);
            const int vector = out.Add("VECTOR('',#%d,%.4f)", axes[a], size);
            const int line = out.Add("LINE('',#%d,#%d)", points[i], vector);
            edges[{i, j}] = out.Add("EDGE_CURVE('',#%d,#%d,#%d,.T.)", vertices[i], vertices[j], line);
        }
    // Corners of each face, counterclockwise as seen from outside the box. Neighbouring faces then
    // run along their shared edge in opposite directions, as a closed shell needs. A changed order
    // must still agree with the normals below.
    const int loops[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    // Outward normal of the face in the same position above: the axis counted from 1, with its
    // sign. Counting from 0 would leave no way to write the negative x direction.
    const int normals[6] = {-3, 3, -2, 2, -1, 1};
    std::string faces;
    for (int f = 0; f < 6; ++f) {
        int oriented[4];
        for (int k = 0; k < 4; ++k) {
            const int a = loops[f][k], b = loops[f][(k + 1) % 4];
            // Edges are stored from lower to higher corner, so a step down uses the same edge
            // reversed. Face 0 goes 0-2 and 2-3 forward, then 3-1 and 1-0 as the reversed edges
            // 1-3 and 0-1. Testing with contains first keeps the lookup from inserting an empty
            // entry.
            const bool forward = edges.contains({a, b});
            oriented[k] = out.Add("ORIENTED_EDGE('',*,*,#%d,%s)", forward ? edges[{a, b}] : edges[{b, a}],
                                  forward ? ".T." : ".F.");
        }
        const int loop = out.Add("EDGE_LOOP('',(#%d,#%d,#%d,#%d))", oriented[0], oriented[1], oriented[2], oriented[3]);
        const int bound = out.Add("FACE_OUTER_BOUND('',#%d,.T.)", loop);
        const int n = normals[f];
        const int normal = n > 0 ? axes[n - 1] : negative[-n - 1];
        // The axis after the normal's own, and so at right angles to it: normal 3 takes x, normal
        // -1 takes y. A reference parallel to the normal would not fix the plane's frame.
        const int reference = axes[(std::abs(n)) % 3];
        // The origin is the loop's first corner, which lies in the face's plane.
        const int axis = out.Add("AXIS2_PLACEMENT_3D('',#%d,#%d,#%d)", points[loops[f][0]], normal, reference);
        const int plane = out.Add("PLANE('',#%d)", axis);
        const int face = out.Add("ADVANCED_FACE('',(#%d),#%d,.T.)", bound, plane);
        faces += (faces.empty() ? "#" : ",#") + std::to_string(face);
    }
    const int shell = out.Add("CLOSED_SHELL('',(%s))", faces.c_str());
    return out.Add("MANIFOLD_SOLID_BREP('box',#%d)", shell);
}

// One cylinder solid: a lateral face between two circles and two planar caps.
int Cylinder(Writer& out, double x, double y, double z, double radius, double height) {
    const int zAxis = out.Add("DIRECTION('',(0.,0.,1.))");
    const int down = out.Add("DIRECTION('',(0.,0.,-1.))");
    const int xAxis = out.Add("DIRECTION('',(1.,0.,0.))");
    const int bottomCentre = out.Add("CARTESIAN_POINT('',(%.4f,%.4f,%.4f))", x, y, z);
    const int topCentre = out.Add("CARTESIAN_POINT('',(%.4f,%.4f,%.4f))", x, y, z + height);
    const int bottomFrame = out.Add("AXIS2_PLACEMENT_3D('',#%d,#%d,#%d)", bottomCentre, zAxis, xAxis);
    const int topFrame = out.Add("AXIS2_PLACEMENT_3D('',#%d,#%d,#%d)", topCentre, zAxis, xAxis);
    // Both seam points lie in the direction of xAxis from the centres, where the circles' angle is
    // zero, so the seam meets each circle at its start.
    const int bottomPoint = out.Add("CARTESIAN_POINT('',(%.4f,%.4f,%.4f))", x + radius, y, z);
    const int topPoint = out.Add("CARTESIAN_POINT('',(%.4f,%.4f,%.4f))", x + radius, y, z + height);
    const int bottomVertex = out.Add("VERTEX_POINT('',#%d)", bottomPoint);
    const int topVertex = out.Add("VERTEX_POINT('',#%d)", topPoint);
    const int bottomCircle = out.Add("CIRCLE('',#%d,%.4f)", bottomFrame, radius);
    const int topCircle = out.Add("CIRCLE('',#%d,%.4f)", topFrame, radius);
    const int seamVector = out.Add("VECTOR('',#%d,%.4f)", zAxis, height);
    const int seamLine = out.Add("LINE('',#%d,#%d)", bottomPoint, seamVector);
    // Start and end are the same vertex, which makes the edge a full circle.
    const int bottomEdge = out.Add("EDGE_CURVE('',#%d,#%d,#%d,.T.)", bottomVertex, bottomVertex, bottomCircle);
    const int topEdge = out.Add("EDGE_CURVE('',#%d,#%d,#%d,.T.)", topVertex, topVertex, topCircle);
    const int seam = out.Add("EDGE_CURVE('',#%d,#%d,#%d,.T.)", bottomVertex, topVertex, seamLine);
    // The side's loop runs round the bottom, up the seam, back round the top and down the seam. It
    // uses the seam once in each direction, which closes the loop on a surface that meets itself.
    const int o1 = out.Add("ORIENTED_EDGE('',*,*,#%d,.T.)", bottomEdge);
    const int o2 = out.Add("ORIENTED_EDGE('',*,*,#%d,.T.)", seam);
    const int o3 = out.Add("ORIENTED_EDGE('',*,*,#%d,.F.)", topEdge);
    const int o4 = out.Add("ORIENTED_EDGE('',*,*,#%d,.F.)", seam);
    const int sideLoop = out.Add("EDGE_LOOP('',(#%d,#%d,#%d,#%d))", o1, o2, o3, o4);
    const int sideBound = out.Add("FACE_OUTER_BOUND('',#%d,.T.)", sideLoop);
    const int surface = out.Add("CYLINDRICAL_SURFACE('',#%d,%.4f)", bottomFrame, radius);
    const int side = out.Add("ADVANCED_FACE('',(#%d),#%d,.T.)", sideBound, surface);
    // The caps use the circles against the side's direction: bottom reversed here, top forward
    // below. Every edge of the solid is therefore used twice, in opposite directions.
    const int b1 = out.Add("ORIENTED_EDGE('',*,*,#%d,.F.)", bottomEdge);
    const int bottomLoop = out.Add("EDGE_LOOP('',(#%d))", b1);
    const int bottomBound = out.Add("FACE_OUTER_BOUND('',#%d,.T.)", bottomLoop);
    // The bottom cap needs a frame of its own that points down, so its normal faces out of the
    // solid. The top cap can share the top circle's frame, which already points up.
    const int bottomPlaneFrame = out.Add("AXIS2_PLACEMENT_3D('',#%d,#%d,#%d)", bottomCentre, down, xAxis);
    const int bottomPlane = out.Add("PLANE('',#%d)", bottomPlaneFrame);
    const int bottom = out.Add("ADVANCED_FACE('',(#%d),#%d,.T.)", bottomBound, bottomPlane);
    const int t1 = out.Add("ORIENTED_EDGE('',*,*,#%d,.T.)", topEdge);
    const int topLoop = out.Add("EDGE_LOOP('',(#%d))", t1);
    const int topBound = out.Add("FACE_OUTER_BOUND('',#%d,.T.)", topLoop);
    const int topPlane = out.Add("PLANE('',#%d)", topFrame);
    const int top = out.Add("ADVANCED_FACE('',(#%d),#%d,.T.)", topBound, topPlane);
    const int shell = out.Add("CLOSED_SHELL('',(#%d,#%d,#%d))", side, bottom, top);
    return out.Add("MANIFOLD_SOLID_BREP('cylinder',#%d)", shell);
}

// Alternates boxes and cylinders until the text reaches the target. Solids are written whole, so
// the result may pass the target by part of one; the extra reserve covers that and the closing
// lines.
std::string Generate(std::size_t targetBytes) {
    std::string text =
        "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('generated'),'2;1');\n"
        "FILE_NAME('solids.stp','2026-01-01T00:00:00',('bench'),(''),'gen','gen','');\n"
        "FILE_SCHEMA(('AUTOMOTIVE_DESIGN'));\nENDSEC;\nDATA;\n";
    text.reserve(targetBytes + 8192);
    Writer out(text);
    for (int i = 0; text.size() < targetBytes; ++i) {
        // A grid with 100 solids to a row, 30 apart: solid 250 stands at x = 1500, y = 60. Boxes
        // are 20 wide and cylinders 16 across, so no two touch.
        const double x = (i % 100) * 30.0, y = (i / 100) * 30.0;
        if (i % 2 == 0)
            Box(out, x, y, 0, 20);
        else
            Cylinder(out, x, y, 0, 8, 20);
    }
    text += "ENDSEC;\nEND-ISO-10303-21;\n";
    return text;
}

// Generated on the first call and shared by the three benchmarks, so their times are for the same
// bytes.
const std::string& Text() {
    static const std::string text = Generate(std::size_t{10} << 20);
    return text;
}

// The readers are made anew on each call, so nothing they hold carries over between iterations.
// Topology is built on geometry and styles and must come after them, which also means it is
// destroyed first. A solid that gives no body adds no faces.
std::size_t ReadAll(StepFile& file) {
    StepUnits units(file);
    StepGeometry geometry(file);
    StepStyles styles(file);
    StepTopology topology(file, geometry, styles);
    std::size_t faces = 0;
    for (const auto& solid : file.OfType("MANIFOLD_SOLID_BREP"))
        if (auto body = topology.Body(*solid)) faces += body->Faces.size();
    return faces;
}

// Interpretation of every solid of an indexed 10 MB file into bodies.
void BM_StepReadBodies(benchmark::State& state) {
    const std::string& text = Text();
    std::size_t faces = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A new file for each iteration keeps records parsed in the last one from making this one
        // faster. Copying the text and indexing it are both off the clock.
        auto file = StepFile::Load(std::vector<std::uint8_t>(text.begin(), text.end()));
        state.ResumeTiming();
        faces = ReadAll(*file);
        benchmark::DoNotOptimize(faces);
    }
    state.counters["faces"] = static_cast<double>(faces);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_StepReadBodies)->Unit(benchmark::kMillisecond);

// The floor under any interpretation: every record of the same file parsed once.
void BM_StepParseEveryRecord(benchmark::State& state) {
    const std::string& text = Text();
    for (auto _ : state) {
        state.PauseTiming();
        auto file = StepFile::Load(std::vector<std::uint8_t>(text.begin(), text.end()));
        state.ResumeTiming();
        std::size_t parts = 0;
        // Summing the parts gives the parse a result that is used, so the compiler cannot drop the
        // work. A record that gives nothing is passed over.
        for (std::size_t i = 0; i < file->RecordCount(); ++i)
            if (auto record = file->Entity(static_cast<std::int32_t>(i))) parts += record->Parts.size();
        benchmark::DoNotOptimize(parts);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_StepParseEveryRecord)->Unit(benchmark::kMillisecond);

// Indexing and interpretation together.
void BM_StepIndexAndReadBodies(benchmark::State& state) {
    const std::string& text = Text();
    for (auto _ : state) {
        state.PauseTiming();
        // Only the copy is off the clock. The bytes are then moved into Load, so the timed part
        // holds indexing and reading but no second copy here.
        std::vector<std::uint8_t> bytes(text.begin(), text.end());
        state.ResumeTiming();
        auto file = StepFile::Load(std::move(bytes));
        benchmark::DoNotOptimize(ReadAll(*file));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_StepIndexAndReadBodies)->Unit(benchmark::kMillisecond);

}  // namespace

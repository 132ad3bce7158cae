// A cube of a closed shell with one face flagged the wrong way round: the shell's own edges show
// the flag is wrong, so every mesh export faces outward as the sound cube does.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "export/MeshGltfWriter.h"
#include "export/MeshObjWriter.h"
#include "export/MeshStlWriter.h"
#include "export/MeshThreeMfWriter.h"
#include "platform/Stream.h"
#include "product/BrepFormats.h"
#include "scene/loading/LoadReport.h"
#include "scene/model/MeshScene.h"
#include "scene/sources/StreamModelSource.h"
#include "tests/StepCubeAssembly.h"
#include "tests/TestSupport.h"
#include "tests/export/ReadBack.h"

namespace tessaly::exporting {
namespace {

using readback::Mesh;
using scene::Vector3;
using testing::StepCubeAssembly;

// The lambda holds its own copy of the text and builds a new stream on each call, so the source
// can be opened without referring to the caller's string. The load runs inside LoadReport::Run,
// whose result carries the scene, the problems and the lost faces that the test checks.
scene::LoadResult Load(const std::string& text) {
    scene::StreamModelSource source("cubes.stp", [text] {
        return std::make_unique<platform::MemoryStream>(std::vector<std::uint8_t>(text.begin(), text.end()));
    });
    return scene::LoadReport::Run([&] { return product::BrepFormats::Registry().Load(source); });
}

// Right-handed product: (1,0,0) with (0,1,0) gives (0,0,1). Applied to the edges b - a and c - a,
// it points to the side from which a, b, c run counter-clockwise, which is the outward side the
// exports have to agree on.
Vector3 Cross(const Vector3& a, const Vector3& b) {
    return {a.Y * b.Z - a.Z * b.Y, a.Z * b.X - a.X * b.Z, a.X * b.Y - a.Y * b.X};
}
Vector3 Minus(const Vector3& a, const Vector3& b) {
    return {a.X - b.X, a.Y - b.Y, a.Z - b.Z};
}
// Each product is widened to double before it is made, so rounding in float cannot flip the sign
// that CountNormal decides on.
double Dot(const Vector3& a, const Vector3& b) {
    return double(a.X) * b.X + double(a.Y) * b.Y + double(a.Z) * b.Z;
}

// One export read back: every mesh's triangles, and the triangles whose stored normal points
// against their winding.
struct Export {
    std::vector<Mesh> Meshes;
    // Stays 0 for an export whose reader finds no normals, so a zero only says that no stored
    // normal was seen to disagree.
    int NormalsAgainstWinding = 0;
    int Triangles = 0;
};

void CountNormal(Export& out, const Vector3& a, const Vector3& b, const Vector3& c, const Vector3& normal) {
    // The negated comparison also counts a product of exactly zero and one that is NaN. A zero
    // normal or a triangle without area is therefore reported, which a plain "< 0" would let
    // through.
    if (!(Dot(Cross(Minus(b, a), Minus(c, a)), normal) > 0)) ++out.NormalsAgainstWinding;
}

Export Stl(const std::filesystem::path& dir, const scene::MeshScene& scene) {
    MeshWriteOptions options;
    MeshStlWriter().Write(scene, (dir / "cubes.stl").string(), options);
    const auto stl = readback::ReadBinaryStl(testing::ReadFile(dir / "cubes.stl"));
    Export out;
    // The file is read as one mesh over all its facets, so the cubes are compared by their summed
    // volume here.
    out.Meshes.push_back(readback::FacetMesh(stl.Facets, 0, stl.Facets.size()));
    // A facet holds its normal at index 0 and its three corners at 1 to 3, hence the shifted
    // arguments.
    for (const auto& f : stl.Facets) CountNormal(out, f[1], f[2], f[3], f[0]);
    return out;
}

Export Obj(const std::filesystem::path& dir, const scene::MeshScene& scene) {
    MeshWriteOptions options;
    MeshObjWriter().Write(scene, (dir / "cubes.obj").string(), options);
    std::istringstream lines(testing::ReadFile(dir / "cubes.obj"));
    Mesh mesh;
    std::vector<Vector3> normals;
    Export out;
    for (std::string line; std::getline(lines, line);) {
        // getline cuts at the line feed only. Dropping a carriage return keeps it out of the last
        // term of a face line.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        Vector3 v;
        if (line.starts_with("v ") || line.starts_with("vn ")) {
            std::istringstream(line.substr(line.find(' ') + 1)) >> v.X >> v.Y >> v.Z;
            (line[1] == 'n' ? normals : mesh.Positions).push_back(v);
        } else if (line.starts_with("f ")) {
            readback::Triangle t;
            // -1 marks a corner that names no normal. OBJ numbers count from 1, so a real entry is
            // 0 or more after the subtraction below.
            std::array<std::int64_t, 3> n{-1, -1, -1};
            std::istringstream terms(line.substr(2));
            for (std::size_t k = 0; k < 3; ++k) {
                std::string term;
                terms >> term;
                // The position is what stands before the first slash: "5/1/3" gives 4. Without a
                // slash, find returns npos and substr takes the whole term.
                t[k] = std::stoll(term.substr(0, term.find('/'))) - 1;
                // The normal stands after the last slash, so "5//7" and "5/1/7" both give 6.
                if (const auto slash = term.rfind('/'); slash != std::string::npos)
                    n[k] = std::stoll(term.substr(slash + 1)) - 1;
            }
            mesh.Triangles.push_back(t);
            // Only the first corner's normal is compared. The sides of a cube are flat, so one
            // corner can speak for the triangle. The at() calls throw on an index outside the
            // lists read so far.
            if (n[0] >= 0) {
                const auto& p = mesh.Positions;
                CountNormal(out, p.at(t[0]), p.at(t[1]), p.at(t[2]), normals.at(static_cast<std::size_t>(n[0])));
            }
        }
    }
    out.Meshes.push_back(mesh);
    return out;
}

// The value of attribute `name` in the tag that starts at `from`.
std::string Attribute(const std::string& xml, std::size_t from, const std::string& name) {
    // The leading space and the trailing equals sign and quote make the match exact, so "x" is not
    // found inside a longer attribute name. Those three characters are the 3 added on the next
    // line.
    const auto at = xml.find(" " + name + "=\"", from);
    const auto start = at + name.size() + 3;
    return xml.substr(start, xml.find('"', start) - start);
}

Export ThreeMf(const std::filesystem::path& dir, const scene::MeshScene& scene) {
    MeshWriteOptions options;
    MeshThreeMfWriter().Write(scene, (dir / "cubes.3mf").string(), options);
    Export out;
    for (const auto& [name, data] : readback::ReadZip(dir / "cubes.3mf")) {
        // The package holds other parts besides the model, and only the model part carries meshes.
        if (!name.ends_with(".model")) continue;
        // Each object's mesh: its vertices, then its triangles.
        for (auto mesh = data.find("<mesh>"); mesh != std::string::npos; mesh = data.find("<mesh>", mesh + 1)) {
            // Bounds the searches below to this object; without it the first mesh would also
            // collect the vertices of the following ones.
            const auto end = data.find("</mesh>", mesh);
            Mesh read;
            // The space after the tag name keeps "<vertices>" from matching. When no vertex is
            // left, find returns npos, the largest value, so the test against the end also stops
            // the loop.
            for (auto v = data.find("<vertex ", mesh); v < end; v = data.find("<vertex ", v + 1))
                read.Positions.push_back({std::stof(Attribute(data, v, "x")), std::stof(Attribute(data, v, "y")),
                                          std::stof(Attribute(data, v, "z"))});
            for (auto t = data.find("<triangle ", mesh); t < end; t = data.find("<triangle ", t + 1))
                read.Triangles.push_back({std::stoll(Attribute(data, t, "v1")), std::stoll(Attribute(data, t, "v2")),
                                          std::stoll(Attribute(data, t, "v3"))});
            out.Meshes.push_back(read);
        }
    }
    // No normals are looked at for this format: its facing is checked through the winding alone,
    // by the sign of the volume.
    return out;
}

Export Glb(const std::filesystem::path& dir, const scene::MeshScene& scene) {
    MeshWriteOptions options;
    MeshGltfWriter().Write(scene, (dir / "cubes.glb").string(), options);
    const auto file = readback::ReadGlb(testing::ReadFile(dir / "cubes.glb"));
    Export out;
    const auto& json = file.Json;
    // Each glTF mesh becomes its own entry, read from its first primitive, so the caller can
    // compare the cubes one by one.
    for (std::size_t k = 0; k < json["meshes"].size(); ++k) {
        const Mesh mesh = readback::GltfMesh(file, k);
        const auto& attributes = json["meshes"][k]["primitives"][0]["attributes"];
        if (attributes.contains("NORMAL")) {
            const auto& accessor = json["accessors"][attributes["NORMAL"].get<std::size_t>()];
            const auto& view = json["bufferViews"][accessor["bufferView"].get<std::size_t>()];
            const std::size_t offset = view["byteOffset"].get<std::size_t>();
            for (const auto& t : mesh.Triangles) {
                // A normal is three 4-byte floats, packed without gaps: the one of vertex 3 starts
                // 36 bytes after the view's offset.
                const auto normal = readback::Get<Vector3>(file.Buffer, offset + 12 * static_cast<std::size_t>(t[0]));
                CountNormal(out, mesh.Positions.at(t[0]), mesh.Positions.at(t[1]), mesh.Positions.at(t[2]), normal);
            }
        }
        out.Meshes.push_back(mesh);
    }
    return out;
}

// Each case edits the text of a sound assembly, loads it, writes it in every format and compares
// the volumes with those of the untouched file. A face left inward would change its signed volume,
// so the comparison needs no knowledge of which triangles belong to the face.
TEST(InsideOutFace, EveryMeshExportFacesOutwardWithOneRepairWarning) {
    const StepCubeAssembly sound;
    const auto reference = Load(sound.Text());
    ASSERT_NE(reference.Scene, nullptr);
    // The untouched file has to load without a problem, so that a warning in a case below can only
    // come from its edit.
    ASSERT_TRUE(reference.Problems.empty());

    const char* turned = "one face of a closed shell faced inward against the faces around it, and was turned round";
    struct Case {
        const char* What;
        std::function<void(StepCubeAssembly&)> Turn;
        const char* Warning;  // none: drawn as the flag says, nothing to put right
    };
    const Case cases[] = {
        {"a face used the other way round in its shell",
         [](StepCubeAssembly& f) {
             // The face itself stays as written. A new entity wraps it with the flag .F., and the
             // shell is made to refer to the wrapper in place of the face.
             const auto oriented = f.Add("ORIENTED_FACE('',*," + StepCubeAssembly::Ref(f.B.Faces[5]) + ",.F.)");
             f.Replace(f.B.Shell, StepCubeAssembly::Ref(f.B.Faces[5]), StepCubeAssembly::Ref(oriented));
         },
         turned},
        {"a face written inside out, its bound and its surface flag turned",
         [](StepCubeAssembly& f) {
             // Both flags have to change together here; the last case shows that the bound alone
             // leads to a different result.
             f.Replace(f.B.Bounds[5], ".T.", ".F.");
             f.Replace(f.B.Faces[5], ".T.", ".F.");
         },
         turned},
        // The loop runs against the shell, but the face's own flag and loop disagree and it faces
        // out as drawn: nothing to turn.
        {"a face whose bound alone is turned", [](StepCubeAssembly& f) { f.Replace(f.B.Bounds[5], ".T.", ".F."); },
         nullptr},
    };
    using Writer = std::function<Export(const std::filesystem::path&, const scene::MeshScene&)>;
    const std::pair<const char*, Writer> writers[] = {{"STL", Stl}, {"OBJ", Obj}, {"3MF", ThreeMf}, {"glTF", Glb}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        // A new assembly for every case, so that the edits do not add up.
        StepCubeAssembly file;
        c.Turn(file);
        const auto result = Load(file.Text());
        ASSERT_NE(result.Scene, nullptr);
        std::vector<std::string> problems;
        for (const auto& problem : result.Problems) problems.push_back(problem.Detail);
        // Whole lists are compared, so a second copy of the warning fails as well as a missing
        // one. A null Warning expects an empty list.
        EXPECT_EQ(problems, c.Warning ? std::vector<std::string>{c.Warning} : std::vector<std::string>{});
        // Turning a face must not be done by dropping it, which would also leave a hole in the
        // volume.
        EXPECT_EQ(result.FacesLost, 0);
        for (const auto& [format, write] : writers) {
            SCOPED_TRACE(format);
            // The writers use fixed file names, so the two exports go to separate folders.
            testing::TempDir dir;
            const Export repaired = write(dir.Path(), *result.Scene);
            testing::TempDir soundDir;
            const Export expected = write(soundDir.Path(), *reference.Scene);
            // With no meshes, the loop below would pass without having checked anything.
            ASSERT_FALSE(expected.Meshes.empty());
            ASSERT_EQ(repaired.Meshes.size(), expected.Meshes.size());
            for (std::size_t m = 0; m < expected.Meshes.size(); ++m) {
                // The same enclosed volume as the sound cubes, and that volume is positive (the
                // face turned lies off the origin, so it would change the volume).
                ASSERT_FALSE(expected.Meshes[m].Triangles.empty());
                const double volume = readback::Volume(expected.Meshes[m]);
                EXPECT_GT(volume, 0);
                // The tolerance is relative, as the formats differ in unit: a volume of 1000 may
                // be off by 0.001.
                EXPECT_NEAR(readback::Volume(repaired.Meshes[m]), volume, 1e-6 * volume);
            }
            EXPECT_EQ(repaired.NormalsAgainstWinding, 0);
        }
    }
}

}  // namespace
}  // namespace tessaly::exporting

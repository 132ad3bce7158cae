// Pointers that lead past the entities of the file, in a B-rep solid, its placement, a trimmed
// surface and a subfigure: what is still drawn, and the one warning that names the part and tells
// what was lost or may be placed or shaped wrongly.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "IgesTestSupport.h"
#include "scene/loading/LoadReport.h"
#include "scene/model/MeshScene.h"

namespace tessaly::iges {
namespace {

using testing::IgesBuilder;

// The numbers of a parameter text ("6,5,1,7,1").
std::vector<std::string> Fields(const std::string& parameters) {
    std::vector<std::string> fields;
    std::istringstream in(parameters);
    for (std::string field; std::getline(in, field, ',');) fields.push_back(field);
    return fields;
}
std::string Joined(const std::vector<std::string>& fields) {
    std::string text;
    for (std::size_t i = 0; i < fields.size(); ++i) text += (i ? "," : "") + fields[i];
    return text;
}
int Field(IgesBuilder& b, int entity, std::size_t at) {
    return std::stoi(Fields(b.At(entity).Parameters).at(at));
}
// Sets parameter `at` (1 = the first after the type) of an entity.
void Set(IgesBuilder& b, int entity, std::size_t at, const std::string& value) {
    auto fields = Fields(b.At(entity).Parameters);
    fields.at(at - 1) = value;
    b.At(entity).Parameters = Joined(fields);
}
// Parameter `at` of an entity points past the file.
void Break(IgesBuilder& b, int entity, std::size_t at) {
    Set(b, entity, at, "9999");
}
// Makes the solid the one member of a subfigure definition and instances that; returns the 408.
int Subfigure(IgesBuilder& b, int solid) {
    const int definition = b.Add(308, "0,3Hsub,1," + std::to_string(solid), 0, 0, 0, "00000200");
    b.At(solid).Status = "00000200";
    return b.Add(408, std::to_string(definition) + ",0.,0.,0.");
}
constexpr int Past = 9999;  // a DE pointer past the file

TEST(IgesMissingEntities, EachBrokenPointerIsDrawnAroundAndToldOnce) {
    // The cube's chain: 186 P1 -> 514, whose faces are P2, P4, ...; a 510's surface is P1 and its
    // first loop P4; a 508's first edge list is P3; a 504's edge i has its curve at P(5i - 3) and
    // its vertex lists at P(5i - 2) and P(5i).
    struct Case {
        const char* What;
        std::function<void(IgesBuilder&, int)> Break;
        std::int64_t Triangles;
        const char* Warning;
        std::int64_t FacesLost, SolidsLost;
    };
    auto shell = [](IgesBuilder& b, int solid) { return Field(b, solid, 0); };
    auto face = [&](IgesBuilder& b, int solid, std::size_t k) { return Field(b, shell(b, solid), 2 * k + 1); };
    auto loop = [&](IgesBuilder& b, int solid, std::size_t k) { return Field(b, face(b, solid, k), 3); };
    auto edges = [&](IgesBuilder& b, int solid) { return Field(b, loop(b, solid, 0), 2); };
    const Case cases[] = {
        {"nothing broken", [](IgesBuilder&, int) {}, 12, nullptr, 0, 0},
        {"the shell of the solid", [](IgesBuilder& b, int solid) { Break(b, solid, 1); }, 0,
         "some of the geometry of test refers to 1 record the file does not hold, so a solid is not drawn", 0, 1},
        {"a face of the shell", [&](IgesBuilder& b, int solid) { Break(b, shell(b, solid), 4); }, 10,
         "some of the geometry of test refers to 1 record the file does not hold, so a face is not drawn", 1, 0},
        {"the surface of a face", [&](IgesBuilder& b, int solid) { Break(b, face(b, solid, 1), 1); }, 10,
         "some of the geometry of test refers to 1 record the file does not hold, so a face is not drawn", 1, 0},
        {"the loop of a face", [&](IgesBuilder& b, int solid) { Break(b, face(b, solid, 2), 4); }, 10,
         "some of the geometry of test refers to 1 record the file does not hold, so a face is not drawn", 1, 0},
        {"the edge list of a loop", [&](IgesBuilder& b, int solid) { Break(b, loop(b, solid, 3), 3); }, 10,
         "some of the geometry of test refers to 1 record the file does not hold, so a face is not drawn", 1, 0},
        // Edge 1 bounds two faces: both go.
        {"the vertex list of an edge", [&](IgesBuilder& b, int solid) { Break(b, edges(b, solid), 3); }, 8,
         "some of the geometry of test refers to 1 record the file does not hold, so 2 faces are not drawn", 2, 0},
        {"the curve of an edge", [&](IgesBuilder& b, int solid) { Break(b, edges(b, solid), 2); }, 12,
         "some of the geometry of test refers to 1 record the file does not hold, so an edge is drawn straight", 0, 0},
        // Defaults stand in for a matrix or a direction: drawn, and told as maybe wrong.
        {"the matrix of the solid", [](IgesBuilder& b, int solid) { b.At(solid).Matrix = Past; }, 12,
         "some of the geometry of test refers to 1 record the file does not hold, so a solid may be placed wrongly", 0,
         0},
        {"the matrix of a face's plane",
         [&](IgesBuilder& b, int solid) { b.At(Field(b, face(b, solid, 1), 0)).Matrix = Past; }, 12,
         "some of the geometry of test refers to 1 record the file does not hold, so a face may be shaped wrongly", 0,
         0},
        {"the normal of a plane surface",
         [&](IgesBuilder& b, int solid) {
             const int point = b.Add(116, "0.,0.,10.", 0, 0, 0, "00010000");
             const int plane = b.Add(190, std::to_string(point) + "," + std::to_string(Past), 0, 0, 0, "00010000");
             Set(b, face(b, solid, 1), 1, std::to_string(plane));
         },
         12, "some of the geometry of test refers to 1 record the file does not hold, so a face may be shaped wrongly",
         0, 0},
        // Trimmed surfaces.
        {"a trimmed surface", [](IgesBuilder& b, int) { testing::AddTrimmedPatch(b, 50); }, 14, nullptr, 0, 0},
        {"the surface of a trimmed surface", [](IgesBuilder& b, int) { Break(b, testing::AddTrimmedPatch(b, 50), 1); },
         12, "some of the geometry of test refers to 1 record the file does not hold, so a face is not drawn", 1, 0},
        {"the curve of a trimmed surface's boundary",
         [](IgesBuilder& b, int) {
             const int trimmed = testing::AddTrimmedPatch(b, 50);
             Break(b, Field(b, trimmed, 3), 4);
         },
         12, "some of the geometry of test refers to 1 record the file does not hold, so a face is not drawn", 1, 0},
        // Subfigures.
        {"a subfigure", [](IgesBuilder& b, int solid) { Subfigure(b, solid); }, 12, nullptr, 0, 0},
        {"the definition of a subfigure instance", [](IgesBuilder& b, int solid) { Break(b, Subfigure(b, solid), 1); },
         0,
         "some of the geometry of test refers to 1 record the file does not hold, so an assembly component is not "
         "placed",
         0, 1},
        {"a member of a subfigure definition",
         [](IgesBuilder& b, int solid) { Break(b, Field(b, Subfigure(b, solid), 0), 4); }, 0,
         "some of the geometry of test refers to 1 record the file does not hold, so a solid is not drawn", 0, 1},
        {"the matrix of a subfigure instance",
         [](IgesBuilder& b, int solid) { b.At(Subfigure(b, solid)).Matrix = Past; }, 12,
         "some of the geometry of test refers to 1 record the file does not hold, so an assembly component may be "
         "placed wrongly",
         0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        IgesBuilder b;
        const int solid = testing::AddCube(b);
        c.Break(b, solid);
        const std::string text = b.Text();
        std::shared_ptr<scene::MeshScene> scene;
        const auto result = scene::LoadReport::Run([&] {
            auto model = IgesFormat::Read(std::vector<std::uint8_t>(text.begin(), text.end()), "test.igs");
            if (model) scene = model->ToScene();
            return scene;
        });
        ASSERT_NE(scene, nullptr);
        EXPECT_EQ(scene->Statistics.TriangleCount, c.Triangles);
        std::vector<std::string> warnings;
        for (const auto& problem : result.Problems)
            if (problem.Code == scene::LoadProblemCode::Warning) warnings.push_back(problem.Detail);
        EXPECT_EQ(warnings, c.Warning ? std::vector<std::string>{c.Warning} : std::vector<std::string>{});
        EXPECT_EQ(result.FacesLost, c.FacesLost);
        EXPECT_EQ(result.SolidsLost, c.SolidsLost);
    }
}

}  // namespace
}  // namespace tessaly::iges

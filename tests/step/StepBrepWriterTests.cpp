// The exact STEP writer: what it writes for models made in code and for the public samples, read
// back through our own reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "brep/BSplineCurve.h"
#include "brep/BSplineSurface.h"
#include "brep/BrepTessellator.h"
#include "brep/CircleCurve.h"
#include "brep/CompositeCurve.h"
#include "brep/LineCurve.h"
#include "brep/OffsetSurface.h"
#include "brep/ParameterCurve.h"
#include "brep/PlaneSurface.h"
#include "brep/RuledSurface.h"
#include "step/StepBrepWriter.h"
#include "step/StepFile.h"
#include "step/StepModel.h"
#include "tests/BrepSamples.h"
#include "tests/TestSupport.h"

namespace tessaly::step {
namespace {

using brep::Vector3D;

// The count that Write returns is the number of faces it had to leave out. Callers preset their
// variable to -1, so a 0 can only have come from the writer.
std::string WriteText(const brep::BrepModel& model, std::int32_t* failed = nullptr) {
    std::ostringstream stream;
    const std::int32_t count = StepBrepWriter::Write(model, stream, "model", std::nullopt);
    if (failed) *failed = count;
    return stream.str();
}

// Goes through the same StepModel loading as a file on disk, but from memory. Null means the text
// gave no model, so callers assert on the result before using it.
std::shared_ptr<brep::BrepModel> ReadText(const std::string& text) {
    auto model = StepModel::Load(StepFile::Load(std::vector<std::uint8_t>(text.begin(), text.end())));
    return model ? model->Model : nullptr;
}

// Matches plain text, so the pattern decides what is counted: "=PRODUCT(" finds only definitions
// of that entity, while "=PRODUCT" would also find longer names such as PRODUCT_DEFINITION.
std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

using testing::FaceCount;
using testing::PartOf;
using testing::VertexBounds;

// Only face 1 gets the colour, and the default leaves it without one. Tests can therefore expect
// exactly one coloured face after the round trip.
brep::BrepBodyPtr Box(double size, brep::BrepColor topColor = {}) {
    auto body = testing::BoxBody(size);
    body->Name = "box";
    body->Faces[1]->Color = topColor;
    return body;
}

// Compares the three axis columns and the translation as vectors, each within 1e-9, so a failure
// prints the pair that differs.
void ExpectSameTransform(const brep::Transform3D& a, const brep::Transform3D& b) {
    const std::array<std::pair<Vector3D, Vector3D>, 4> pairs{
        {{a.X, b.X}, {a.Y, b.Y}, {a.Z, b.Z}, {a.Translation, b.Translation}}};
    for (const auto& [p, q] : pairs) EXPECT_LT((p - q).Length(), 1e-9) << p.ToString() << " " << q.ToString();
}

// The placement of b that matches a (same transform within 1e-9), or null.
const brep::BrepPlacement* Matching(const brep::BrepPlacement& a, const brep::BrepModel& model) {
    // Returns the first match, so the result does not depend on the order in which the reader
    // lists placements. Two placements with equal transforms would both find the same one.
    for (const auto& b : model.Placements) {
        const auto& s = a.Transform;
        const auto& t = b.Transform;
        if ((s.X - t.X).Length() < 1e-9 && (s.Y - t.Y).Length() < 1e-9 && (s.Z - t.Z).Length() < 1e-9 &&
            (s.Translation - t.Translation).Length() < 1e-9)
            return &b;
    }
    return nullptr;
}

TEST(StepBrepWriterTest, SinglePartAtIdentityIsOneProductWithSharedEdgesAndColours) {
    brep::BrepModel model;
    // No name and an identity transform: the case in which the part is expected as a single
    // product with no assembly around it.
    model.Placements.push_back({PartOf(Box(10, scene::Vector4{1, 0, 0, 1}), "cube"), std::nullopt, {}});
    std::int32_t failed = -1;
    const std::string text = WriteText(model, &failed);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(Count(text, "=PRODUCT("), 1u);
    EXPECT_NE(text.find("'cube'"), std::string::npos);
    EXPECT_EQ(Count(text, "NEXT_ASSEMBLY_USAGE_OCCURRENCE"), 0u);
    // A box has 12 edges, each used by two faces. Shared edges give 12 curves and 24 oriented
    // uses; writing them per face would give 24 curves. The 8 vertices are shared in the same way.
    EXPECT_EQ(Count(text, "=EDGE_CURVE("), 12u);
    EXPECT_EQ(Count(text, "=ORIENTED_EDGE("), 24u);
    EXPECT_EQ(Count(text, "=VERTEX_POINT("), 8u);
    EXPECT_EQ(Count(text, "=MANIFOLD_SOLID_BREP('box'"), 1u);
    EXPECT_NE(text.rfind("END-ISO-10303-21;"), std::string::npos);

    auto back = ReadText(text);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->Placements.size(), 1u);
    ASSERT_EQ(back->Placements[0].Part->Bodies.size(), 1u);
    const auto& body = *back->Placements[0].Part->Bodies[0];
    EXPECT_TRUE(body.IsSolid);
    ASSERT_EQ(body.Faces.size(), 6u);
    int coloured = 0;
    for (const auto& face : body.Faces)
        if (face->Color) {
            ++coloured;
            EXPECT_FLOAT_EQ(face->Color->X, 1.0f);
            EXPECT_FLOAT_EQ(face->Color->Y, 0.0f);
        }
    // Exactly one, so the colour of face 1 has not spread to its neighbours or to the whole body.
    EXPECT_EQ(coloured, 1);
    EXPECT_TRUE(back->Placements[0].Transform.IsIdentity());
    brep::BrepTessellator tessellator;
    auto scene = tessellator.ToScene(*back);
    EXPECT_NEAR(scene->Bounds().Max.X - scene->Bounds().Min.X, 10.0, 1e-5);
    EXPECT_EQ(tessellator.FailedFaces(), 0);
}

// Non-rigid placements (a mirror, a uniform scale) are mapped items the reader places again, next to
// rigid ones in an assembly; the part is written once.
TEST(StepBrepWriterTest, RigidMirroredAndScaledPlacementsReadBackInPlace) {
    brep::BrepModel model;
    auto part = PartOf(Box(10), "cube");
    // A quarter turn about Z: X goes to Y and Y to -X, which keeps lengths and handedness, so this
    // placement is rigid. The next one flips X alone and so reverses handedness.
    const brep::Transform3D moved({0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {100, 0, 0});
    const brep::Transform3D mirrored({-1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-50, 0, 0});
    brep::Transform3D scaled = brep::Transform3D::Scale(2);
    scaled.Translation = {0, 200, 0};
    model.Placements.push_back({part, std::string("first"), {}});
    model.Placements.push_back({part, std::string("second"), moved});
    model.Placements.push_back({part, std::nullopt, mirrored});
    model.Placements.push_back({part, std::nullopt, scaled});
    const std::string text = WriteText(model);
    EXPECT_EQ(Count(text, "=MANIFOLD_SOLID_BREP("), 1u);
    // The two rigid placements become assembly occurrences, and the mirror and the scale become
    // mapped items. A change in how the writer tells them apart shows up in these two counts.
    EXPECT_EQ(Count(text, "NEXT_ASSEMBLY_USAGE_OCCURRENCE"), 2u);
    EXPECT_EQ(Count(text, "=MAPPED_ITEM("), 2u);
    EXPECT_NE(text.find("'first'"), std::string::npos);
    EXPECT_NE(text.find("'second'"), std::string::npos);

    auto back = ReadText(text);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->Placements.size(), 4u);
    // All four placements must still refer to one shared part, not to a copy for each placement.
    EXPECT_EQ(back->Parts().size(), 1u);
    for (const auto& placement : model.Placements) {
        const auto* found = Matching(placement, *back);
        ASSERT_NE(found, nullptr) << placement.Transform.X.ToString() << placement.Transform.Translation.ToString();
        ExpectSameTransform(placement.Transform, found->Transform);
        EXPECT_EQ(found->Part->Bodies.at(0)->Faces.size(), 6u);
    }
}

TEST(StepBrepWriterTest, CurvesAndSurfacesHaveTheirExactText) {
    // A rational arc with a double inner knot on a B-spline surface face, plus an offset plane.
    auto knots = brep::KnotVector(2, {0, 0, 0, 0.5, 1, 1, 1});
    // Three control points of degree 2 need six knots, here 0 and 1 three times each. The writer
    // lists distinct knots with their multiplicities, hence (3,3),(0.,1.) in the expected text.
    auto rational = std::make_shared<brep::BSplineCurve>(brep::KnotVector(2, {0, 0, 0, 1, 1, 1}),
                                                         std::vector<Vector3D>{{1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
                                                         std::vector<double>{1, 0.5, 1});
    // Seven knots less degree 2 less one gives the four control points. The value 0.5 occurs once,
    // so the multiplicities are (3,1,3).
    auto spline = std::make_shared<brep::BSplineCurve>(
        knots, std::vector<Vector3D>{{0, 0, 0}, {1, 1, 0}, {2, -1, 0}, {3, 0, -0.0}});
    auto line = std::make_shared<brep::LineCurve>(Vector3D{0, 0, 0}, Vector3D{1, 0, 0});
    auto arc = std::make_shared<brep::CircleCurve>(brep::Frame3D({1, 1, 0}, {0, 0, 1}, {1, 0, 0}), 1.0);
    // The pieces meet at (1,0,0): the line reaches it at parameter 1, and the arc, centred on
    // (1,1,0) with radius 1, starts there at -pi/2 and ends at (2,1,0). Both parameter ranges
    // appear as trim values in the expected text.
    auto composite = std::make_shared<brep::CompositeCurve>(
        std::vector<brep::CurveSegment>{{line, 0, 1}, {arc, -std::numbers::pi / 2, 0}});
    auto plane = std::make_shared<brep::PlaneSurface>(brep::Frame3D());
    auto offset = std::make_shared<brep::OffsetSurface>(plane, 2.5);

    auto face = std::make_shared<brep::BrepFace>(offset);
    auto loop = std::make_shared<brep::BrepLoop>();
    loop->IsOuter = true;
    auto v0 = std::make_shared<brep::BrepVertex>(Vector3D{1, 0, 0});
    auto v1 = std::make_shared<brep::BrepVertex>(Vector3D{0, 1, 0});
    auto v2 = std::make_shared<brep::BrepVertex>(Vector3D{3, 0, 0});
    auto v3 = std::make_shared<brep::BrepVertex>(Vector3D{2, 1, 0});
    loop->Coedges.emplace_back(std::make_shared<brep::BrepEdge>(rational, v0, v1), true);
    loop->Coedges.emplace_back(std::make_shared<brep::BrepEdge>(spline, v1, v2), true);
    loop->Coedges.emplace_back(std::make_shared<brep::BrepEdge>(composite, v2, v3), true);
    // An edge without a curve has only its two vertices to go by. The face must still be written,
    // as the failed count of 0 below requires.
    loop->Coedges.emplace_back(std::make_shared<brep::BrepEdge>(nullptr, v3, v0), true);
    face->Loops.push_back(loop);
    // A closed circle edge on a vertex loop face.
    auto circle = std::make_shared<brep::CircleCurve>(brep::Frame3D({0, 0, 5}, {0, 0, 1}, {1, 0, 0}), 3.0);
    // The circle's point at parameter 0, centre (0,0,5) plus 3 along X. Using one vertex object as
    // both start and end closes the ring with a single edge.
    auto seam = std::make_shared<brep::BrepVertex>(Vector3D{3, 0, 5});
    auto disc = std::make_shared<brep::BrepFace>(
        std::make_shared<brep::PlaneSurface>(brep::Frame3D({0, 0, 5}, {0, 0, 1}, {1, 0, 0})));
    auto ring = std::make_shared<brep::BrepLoop>();
    ring->IsOuter = true;
    ring->Coedges.emplace_back(std::make_shared<brep::BrepEdge>(circle, seam, seam), true);
    disc->Loops.push_back(ring);

    auto body = std::make_shared<brep::BrepBody>();
    body->Faces = {face, disc};
    brep::BrepModel model;
    model.Placements.push_back({PartOf(body, "curves"), std::nullopt, {}});
    std::int32_t failed = -1;
    const std::string text = WriteText(model, &failed);
    EXPECT_EQ(failed, 0);
    // Each piece is searched for on its own, so the order and numbering of entities may change
    // without breaking the test. The number format may not: reals keep a trailing point, and -pi/2
    // has to appear with all its digits.
    const char* expected[] = {
        "RATIONAL_B_SPLINE_CURVE((1.,0.5,1.))",
        "B_SPLINE_CURVE_WITH_KNOTS((3,3),(0.,1.),.UNSPECIFIED.)",
        ".UNSPECIFIED.,.F.,.F.,(3,1,3),(0.,0.5,1.),.UNSPECIFIED.);",
        "CARTESIAN_POINT('',(3.,0.,0.))",
        "(PARAMETER_VALUE(0.)),(PARAMETER_VALUE(1.)),.T.,.PARAMETER.)",
        "(PARAMETER_VALUE(-1.5707963267948966)),(PARAMETER_VALUE(0.)),.T.,.PARAMETER.)",
        "COMPOSITE_CURVE_SEGMENT(.CONTINUOUS.,.T.,",
        "OFFSET_SURFACE('',#",
        ",2.5,.F.)",
        "CIRCLE('',#",
        ",3.);",
        "SHELL_BASED_SURFACE_MODEL",
    };
    for (const char* piece : expected) EXPECT_NE(text.find(piece), std::string::npos) << piece;
    EXPECT_EQ(text.find("-0.,"), std::string::npos) << text.substr(text.find("-0.") - 200, 300);
    // The closed circle edge starts and ends on one vertex.
    const auto circleAt = text.find("EDGE_CURVE('',#", text.rfind("CIRCLE('',#"));
    // The search takes the last circle in the text and the first edge after it, which relies on
    // the ring being written after the composite's arc and on an edge following its curve.
    ASSERT_NE(circleAt, std::string::npos);
    const std::string edgeLine = text.substr(circleAt, text.find('\n', circleAt) - circleAt);
    // The cut begins at the entity name, so the line's own number is not among the references. The
    // first two are the start and end vertex: in "EDGE_CURVE('',#40,#40,#45" both come out as
    // "#40".
    const auto first = edgeLine.find('#'), second = edgeLine.find('#', first + 1);
    EXPECT_EQ(edgeLine.substr(first, edgeLine.find(',', first) - first),
              edgeLine.substr(second, edgeLine.find(',', second) - second));

    auto back = ReadText(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(FaceCount(*back), 2u);
}

// A face that cannot be written (a non-finite plane, a surface kind without an entity) is left out,
// counted, and its solid becomes a surface model.
TEST(StepBrepWriterTest, FacesThatCannotBeWrittenAreCountedAndLeftOut) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    for (double bad : {nan, infinity}) {
        auto body = Box(10);
        // Only the surface is replaced. The edges and vertices stay finite, so the neighbours that
        // share them can still be written and exactly one face is lost.
        body->Faces[3]->Surface =
            std::make_shared<brep::PlaneSurface>(brep::Frame3D({bad, 10, 0}, {0, 1, 0}, {1, 0, 0}));
        brep::BrepModel model;
        model.Placements.push_back({PartOf(body, "cube"), std::nullopt, {}});
        std::int32_t failed = -1;
        const std::string text = WriteText(model, &failed);
        EXPECT_EQ(failed, 1);
        EXPECT_EQ(Count(text, "=ADVANCED_FACE("), 5u);
        // Five faces of a box leave it open, so the body may no longer claim to be a solid.
        EXPECT_EQ(Count(text, "=MANIFOLD_SOLID_BREP("), 0u);
        EXPECT_EQ(Count(text, "=SHELL_BASED_SURFACE_MODEL("), 1u);
        auto back = ReadText(text);
        ASSERT_TRUE(back);
        EXPECT_EQ(FaceCount(*back), 5u);
    }
    // A vertex that is not finite refuses the faces that use it.
    auto body = Box(10);
    // The vertex object is shared by the faces around the corner. Three faces meet at a box
    // corner, so one bad coordinate costs three faces.
    body->Faces[0]->Loops[0]->Coedges[0].Edge->Start->Point.X = nan;
    brep::BrepModel model;
    model.Placements.push_back({PartOf(body, "cube"), std::nullopt, {}});
    std::int32_t failed = -1;
    WriteText(model, &failed);
    EXPECT_EQ(failed, 3);
}

TEST(StepBrepWriterTest, RuledSurfaceBetweenStraightRailsIsOneCubicByLinearSpline) {
    // Both rails are straight, ten long and parallel, so the ruled surface between them is a flat
    // strip that the spline can reproduce.
    auto a = std::make_shared<brep::BSplineCurve>(brep::KnotVector(1, {0, 0, 1, 1}),
                                                  std::vector<Vector3D>{{0, 0, 0}, {10, 0, 0}});
    auto b = std::make_shared<brep::BSplineCurve>(brep::KnotVector(1, {0, 0, 1, 1}),
                                                  std::vector<Vector3D>{{0, 5, 1}, {10, 5, 1}});
    auto ruled = std::make_shared<brep::RuledSurface>(a, b);
    auto face = std::make_shared<brep::BrepFace>(ruled);
    // The loop follows the surface's own limits, from 0 to 1 in both directions, so the face
    // covers the whole strip.
    face->Loops.push_back(brep::BrepLoop::Natural(ruled, {0, 0}, {1, 1}));
    auto body = std::make_shared<brep::BrepBody>();
    body->Faces.push_back(face);
    brep::BrepModel model;
    model.Placements.push_back({PartOf(body, "ruled"), std::nullopt, {}});
    std::int32_t failed = -1;
    const std::string text = WriteText(model, &failed);
    EXPECT_EQ(failed, 0);
    // The first pass holds: a cubic through 17 rail points, linear across.
    EXPECT_NE(text.find("B_SPLINE_SURFACE_WITH_KNOTS('',3,1,("), std::string::npos);
    // Multiplicities 4, thirteen ones and 4 make 21 knots; less degree 3 less one, that is 17
    // control points along the rails. Across them, (2,2) is four knots, which at degree 1 gives
    // two points, one for each rail. More sampling passes in the writer would change these
    // numbers.
    EXPECT_NE(text.find(",.UNSPECIFIED.,.F.,.F.,.F.,(4,1,1,1,1,1,1,1,1,1,1,1,1,1,4),(2,2),"), std::string::npos);
    auto back = ReadText(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(FaceCount(*back), 1u);
}

TEST(StepBrepWriterTest, PublicSamplesReadBackAlike) {
    TESSALY_REQUIRE_FIXTURES(fixtures);
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(fixtures / "step")) {
        const auto extension = entry.path().extension().string();
        // The comparison is case-sensitive, so a file ending in ".STP" is passed over.
        if (!entry.is_regular_file() || (extension != ".stp" && extension != ".step")) continue;
        auto original = StepModel::Load(StepFile::LoadFile(entry.path()));
        // Files that give no model or no faces have nothing to compare, and they are not counted
        // in files either.
        if (!original || FaceCount(*original->Model) == 0) continue;
        SCOPED_TRACE(entry.path().string());
        ++files;
        const brep::BrepModel& model = *original->Model;
        std::int32_t failed = -1;
        const std::string text = WriteText(model, &failed);
        EXPECT_EQ(failed, 0);
        auto back = ReadText(text);
        ASSERT_TRUE(back);
        EXPECT_EQ(FaceCount(*back), FaceCount(model));
        ASSERT_EQ(back->Placements.size(), model.Placements.size());
        // Together with the equal counts above, this checks that each original placement has a
        // counterpart, in whatever order they come back.
        for (const auto& placement : model.Placements) EXPECT_NE(Matching(placement, *back), nullptr);
        Vector3D min0, max0, min1, max1;
        VertexBounds(model, min0, max0);
        VertexBounds(*back, min1, max1);
        const double diagonal = (max0 - min0).Length();
        // The tolerance grows with the model: a diagonal of 100 allows a shift of 1e-4, so large
        // and small samples are held to the same relative accuracy.
        EXPECT_LT((min0 - min1).Length(), 1e-6 * diagonal);
        EXPECT_LT((max0 - max1).Length(), 1e-6 * diagonal);
        // Colours: the same count of coloured faces.
        auto coloured = [](const brep::BrepModel& m) {
            // A face counts as coloured through its own colour or its body's. The totals therefore
            // agree even if a colour moves from the body to its faces on the way through the file.
            std::size_t count = 0;
            for (const auto& part : m.Parts())
                for (const auto& body : part->Bodies)
                    for (const auto& face : body->Faces) count += (face->Color || body->Color) ? 1 : 0;
            return count;
        };
        EXPECT_EQ(coloured(*back), coloured(model));
    }
    // Keeps the test from passing on an empty or nearly empty directory: at least six files must
    // have been compared.
    EXPECT_GT(files, 5);
}

}  // namespace
}  // namespace tessaly::step

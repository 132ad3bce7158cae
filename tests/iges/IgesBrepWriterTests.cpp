// The exact IGES writer: entities written for models made in code, read back through our reader.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "brep/BSplineCurve.h"
#include "brep/BSplineSurface.h"
#include "brep/BrepTessellator.h"
#include "brep/CircleCurve.h"
#include "brep/EllipseCurve.h"
#include "brep/PlaneSurface.h"
#include "iges/IgesBrepWriter.h"
#include "iges/IgesFormat.h"
#include "iges/IgesModel.h"
#include "tests/BrepSamples.h"

namespace tessaly::iges {
namespace {

using brep::Vector3D;

std::string WriteText(const brep::BrepModel& model, std::int32_t* failed = nullptr) {
    std::ostringstream stream;
    const std::int32_t count = IgesBrepWriter::Write(model, stream, "model", std::nullopt);
    if (failed) *failed = count;
    return stream.str();
}

std::shared_ptr<brep::BrepModel> ReadText(const std::string& text) {
    auto model = IgesFormat::Read(std::vector<std::uint8_t>(text.begin(), text.end()), "model.igs");
    return model ? model->Model() : nullptr;
}

// Directory entries of a type (the first field of the directory's odd lines).
std::size_t EntityCount(const std::string& text, int type) {
    std::size_t count = 0;
    std::istringstream lines(text);
    std::string line;
    bool odd = true;
    while (std::getline(lines, line)) {
        if (line.size() < 73 || line[72] != 'D') continue;
        if (odd && std::stoi(line.substr(0, 8)) == type) ++count;
        odd = !odd;
    }
    return count;
}

using testing::FaceCount;
using testing::PartOf;

brep::BrepBodyPtr Box(double size) {
    return testing::BoxBody(size);
}

// One plane face bounded by a straight side from the origin to a, the edge (run along the loop when
// sense is true) and a straight side from b back to the origin.
brep::BrepModel OneFace(const brep::BrepVertexPtr& a, const brep::BrepEdgePtr& edge, bool sense,
                        const brep::BrepVertexPtr& b) {
    auto o = std::make_shared<brep::BrepVertex>(Vector3D{0, 0, 0});
    auto face = std::make_shared<brep::BrepFace>(std::make_shared<brep::PlaneSurface>(brep::Frame3D()));
    auto loop = std::make_shared<brep::BrepLoop>();
    loop->IsOuter = true;
    loop->Coedges.emplace_back(std::make_shared<brep::BrepEdge>(nullptr, o, a), true);
    loop->Coedges.emplace_back(edge, sense);
    loop->Coedges.emplace_back(std::make_shared<brep::BrepEdge>(nullptr, b, o), true);
    face->Loops.push_back(loop);
    auto body = std::make_shared<brep::BrepBody>();
    body->Faces.push_back(face);
    brep::BrepModel model;
    model.Placements.push_back({PartOf(body), std::nullopt, {}});
    return model;
}

// One part placed at the identity and moved: surfaces and boundaries once, one 124, a 144 per use.
TEST(IgesBrepWriterTest, PartPlacedTwiceSharesItsSurfacesAndBoundaries) {
    brep::BrepModel model;
    auto body = Box(10);
    body->Faces[1]->Color = scene::Vector4{0, 0, 1, 1};
    auto part = PartOf(body);
    model.Placements.push_back({part, std::nullopt, {}});
    model.Placements.push_back({part, std::nullopt, {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {100, 0, 0}}});
    std::int32_t failed = -1;
    const std::string text = WriteText(model, &failed);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(EntityCount(text, 144), 12u);
    EXPECT_EQ(EntityCount(text, 142), 6u);
    EXPECT_EQ(EntityCount(text, 128), 6u);
    EXPECT_EQ(EntityCount(text, 124), 1u);
    EXPECT_EQ(EntityCount(text, 314), 1u);

    auto back = ReadText(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(FaceCount(*back), 12u);
    brep::BrepTessellator tessellator;
    auto scene = tessellator.ToScene(*back);
    EXPECT_EQ(tessellator.FailedFaces(), 0);
    const auto& bounds = scene->Bounds();
    EXPECT_NEAR(bounds.Max.X - bounds.Min.X, 100.0, 1e-4);  // turned a quarter about Z, moved by 100
}

TEST(IgesBrepWriterTest, FacesThatCannotBeWrittenAreCountedOnce) {
    auto body = Box(10);
    body->Faces[2]->Surface = std::make_shared<brep::PlaneSurface>(
        brep::Frame3D({std::numeric_limits<double>::quiet_NaN(), 0, 0}, {0, -1, 0}, {1, 0, 0}));
    brep::BrepModel model;
    auto part = PartOf(body);
    model.Placements.push_back({part, std::nullopt, {}});
    model.Placements.push_back({part, std::nullopt, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 50}}});
    std::int32_t failed = -1;
    const std::string text = WriteText(model, &failed);
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(EntityCount(text, 144), 10u);
    EXPECT_EQ(text.find("NAN"), std::string::npos);
}

// A quarter arc bounding a face whose straight side ends in a vertex of its own, off the arc's
// start: a gap within the tolerance is closed by a line, a wider one leaves the face out.
TEST(IgesBrepWriterTest, TrimmingLoopsAreClosedOrTheFaceIsLeftOut) {
    for (double gap : {0.0, 1e-4, 0.5}) {
        SCOPED_TRACE(gap);
        auto a = std::make_shared<brep::BrepVertex>(Vector3D{10, 0, 0});
        auto nearA = std::make_shared<brep::BrepVertex>(Vector3D{10 + gap, 0, 0});
        auto b = std::make_shared<brep::BrepVertex>(Vector3D{0, 10, 0});
        auto circle = std::make_shared<brep::CircleCurve>(brep::Frame3D(), 10.0);
        auto arc = std::make_shared<brep::BrepEdge>(circle, a, b);
        arc->T0 = 0, arc->T1 = std::numbers::pi / 2;
        const brep::BrepModel model = OneFace(nearA, arc, true, b);
        std::int32_t failed = -1;
        const std::string text = WriteText(model, &failed);
        EXPECT_EQ(failed, gap > 0.1 ? 1 : 0);
        if (gap < 0.1) {
            EXPECT_EQ(EntityCount(text, 110), gap > 0 ? 3u : 2u);  // the two sides, and the closing line
            auto back = ReadText(text);
            ASSERT_TRUE(back);
            EXPECT_EQ(FaceCount(*back), 1u);
        }
    }
}

// An edge whose curve ends a little way from its vertices (within the chord) is written to start and
// end on them, exactly and with the curve's shape, so that the faces sharing a corner meet there.
TEST(IgesBrepWriterTest, CurveEndsOffTheirVerticesAreMovedOntoThem) {
    const double quarter = std::numbers::pi / 2;
    const auto spline = std::make_shared<brep::BSplineCurve>(
        brep::KnotVector(3, {0, 0, 0, 0, 0.4, 0.7, 1, 1, 1, 1}),
        std::vector<Vector3D>{{13, -3, 0}, {11, 0, 0}, {9, 5, 0}, {5, 9, 0}, {0, 11, 0}, {-3, 13, 0}},
        std::vector<double>{1, 2, 1, 1, 0.5, 1});
    struct Case {
        const char* Name;
        brep::BrepCurvePtr Curve;
        double T0, T1;
        bool Backwards;  // the edge runs against the loop
    };
    const Case cases[] = {
        {"circle", std::make_shared<brep::CircleCurve>(brep::Frame3D(), 10.0), 0, quarter, false},
        {"circle used backwards", std::make_shared<brep::CircleCurve>(brep::Frame3D(), 10.0), 0, quarter, true},
        {"ellipse", std::make_shared<brep::EllipseCurve>(brep::Frame3D(), 10.0, 8.0), 0, quarter, false},
        {"rational spline, inner range", spline, 0.15, 0.85, false},
        {"rational spline backwards, knots at the ends", spline, 0.4, 1, true},
        {"rational spline, whole", spline, 0, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Vertices 0.0005 off the curve's ends: less than the chord, far more than points joined.
        auto a = std::make_shared<brep::BrepVertex>(c.Curve->Evaluate(c.T0) + Vector3D{0.0003, 0, 0.0004});
        auto b = std::make_shared<brep::BrepVertex>(c.Curve->Evaluate(c.T1) + Vector3D{0, -0.0005, 0});
        auto edge = c.Backwards ? std::make_shared<brep::BrepEdge>(c.Curve, b, a, false)
                                : std::make_shared<brep::BrepEdge>(c.Curve, a, b);
        edge->T0 = c.T0, edge->T1 = c.T1;
        const brep::BrepModel model = OneFace(a, edge, !c.Backwards, b);
        std::int32_t failed = -1;
        const std::string text = WriteText(model, &failed);
        EXPECT_EQ(failed, 0);
        EXPECT_EQ(EntityCount(text, 110), 2u);  // the two straight sides and no closing line
        auto back = ReadText(text);
        ASSERT_TRUE(back);
        ASSERT_EQ(FaceCount(*back), 1u);
        const auto& read = *back->Placements[0].Part->Bodies[0]->Faces[0]->Loops[0];
        ASSERT_EQ(read.Coedges.size(), 3u);
        std::vector<Vector3D> corners;
        for (const auto& coedge : read.Coedges) corners.push_back(coedge.First()->Point);
        for (const Vector3D& vertex : {Vector3D{0, 0, 0}, a->Point, b->Point}) {
            double nearest = std::numeric_limits<double>::infinity();
            for (const auto& corner : corners) nearest = std::min(nearest, (corner - vertex).Length());
            EXPECT_LT(nearest, 1e-9);
        }
        // The curve between keeps its shape: samples along it lie on the original within the offset.
        const auto& curved = *read.Coedges[1].Edge;
        double t0 = 0, t1 = 0;
        ASSERT_TRUE(curved.TryGetRange(brep::TessellationTolerance{0.01, 0.5}, t0, t1));
        for (int i = 1; i < 10; ++i) {
            const Vector3D p = curved.Curve->Evaluate(t0 + (t1 - t0) * i / 10);
            EXPECT_LT((c.Curve->Evaluate(c.Curve->Project(p)) - p).Length(), 5e-4) << i;
        }
    }
}

// A face of a B-spline surface bounded by parameter lines keeps its parameter-space boundary.
TEST(IgesBrepWriterTest, SplineFaceKeepsItsParameterSpaceBoundary) {
    brep::Array2D<Vector3D> grid(2, 2);
    grid(0, 0) = {0, 0, 0}, grid(1, 0) = {10, 0, 0}, grid(0, 1) = {0, 10, 0}, grid(1, 1) = {10, 10, 1};
    auto surface = std::make_shared<brep::BSplineSurface>(brep::KnotVector(1, {0, 0, 1, 1}),
                                                          brep::KnotVector(1, {0, 0, 1, 1}), grid);
    auto face = std::make_shared<brep::BrepFace>(surface);
    face->Loops.push_back(brep::BrepLoop::Natural(surface, {0, 0}, {1, 1}));
    auto body = std::make_shared<brep::BrepBody>();
    body->Faces.push_back(face);
    brep::BrepModel model;
    model.Placements.push_back({PartOf(body), std::nullopt, {}});
    std::int32_t failed = -1;
    const std::string text = WriteText(model, &failed);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(EntityCount(text, 128), 1u);
    // 142: CRTN 0, surface, BPTR, CPTR, PREF 1.
    const auto at = text.find("142,0,");
    ASSERT_NE(at, std::string::npos);
    const std::string entity = text.substr(at, text.find(';', at) - at);
    EXPECT_EQ(entity.substr(entity.rfind(',')), ",1");
    EXPECT_EQ(std::count(entity.begin(), entity.end(), ','), 5);
    EXPECT_EQ(entity.find(",0,", 5), std::string::npos);  // BPTR and CPTR both set
    auto back = ReadText(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(FaceCount(*back), 1u);
}

}  // namespace
}  // namespace tessaly::iges

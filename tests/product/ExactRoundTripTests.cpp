// Exact re-export across formats: every public sample with faces, written as STEP and as IGES by
// the exact writers and read back by our own readers, keeps its faces, placements and extent.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <set>
#include <fstream>
#include <limits>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "brep/BrepTessellator.h"
#include "iges/IgesBrepWriter.h"
#include "scene/model/MeshScene.h"
#include "iges/IgesFormat.h"
#include "iges/IgesModel.h"
#include "step/StepBrepWriter.h"
#include "step/StepFile.h"
#include "step/StepModel.h"
#include "tests/BrepSamples.h"
#include "tests/TestSupport.h"

namespace tessaly::product {
namespace {

using brep::Vector3D;

using testing::FaceCount;
using testing::VertexBounds;

// Parses the text from memory and returns null when the loader yields no model, so callers assert
// on the result before using it.
std::shared_ptr<brep::BrepModel> ReadStep(const std::string& text) {
    auto model = step::StepModel::Load(step::StepFile::Load(std::vector<std::uint8_t>(text.begin(), text.end())));
    return model ? model->Model : nullptr;
}

// Follows the same contract as ReadStep, so both kinds of copy can go through the same checks.
std::shared_ptr<brep::BrepModel> ReadIges(const std::string& text) {
    auto model = iges::IgesFormat::Read(std::vector<std::uint8_t>(text.begin(), text.end()), "model.igs");
    return model ? model->Model() : nullptr;
}

// A model tessellated at a given tolerance: its extent, the faces that failed and its scene.
struct Drawn {
    scene::Bounds3 Bounds;
    std::int64_t FailedFaces = 0;
    std::shared_ptr<scene::MeshScene> Scene;
};

Drawn Draw(const brep::BrepModel& model, const brep::TessellationTolerance& tolerance) {
    // A new tessellator for each call, so that the failures counted belong to this model alone.
    // They are read after ToScene has run, because that is the call that draws the faces.
    brep::BrepTessellator tessellator;
    auto scene = tessellator.ToScene(model, tolerance);
    return {scene->Bounds(), tessellator.FailedFaces(), scene};
}

// Edges used by one triangle only, over the distinct face meshes of a scene, with corners welded
// on a grid of a millionth of the size (the meshes here are deterministic, so a weld that a
// cell border splits would fail every run, not now and then).
std::int64_t OpenEdges(const scene::MeshScene& scene, double size) {
    // The grid scales with the model: for a size of 100 the cell is 0.0001, so x = 7.00001 and x =
    // 7.00004 both round to 70000 and can weld.
    const double cell = 1e-6 * size;
    std::set<const scene::MeshGeometry*> seen;
    std::int64_t open = 0;
    for (const auto& node : scene.Nodes()) {
        // A geometry placed by several nodes is counted once, since insert reports false for a
        // pointer already in the set. Nodes with edges of their own are passed over before the
        // insert, so they cannot mark a geometry as seen.
        if (node.OwnEdges || !node.Geometry || !seen.insert(node.Geometry.get()).second) continue;
        const auto& g = *node.Geometry;
        std::vector<std::pair<std::array<std::int64_t, 3>, std::uint32_t>> corners;
        for (std::size_t i = 0; i < g.Positions.size(); ++i) {
            const auto& p = g.Positions[i];
            corners.push_back({{std::llround(p.X / cell), std::llround(p.Y / cell), std::llround(p.Z / cell)},
                               static_cast<std::uint32_t>(i)});
        }
        // Sorting brings equal grid cells together, so a single pass can number them; the index
        // kept beside each cell leads back to the vertex.
        std::sort(corners.begin(), corners.end());
        std::vector<std::uint32_t> id(g.Positions.size());
        // Numbering starts again for each geometry, so an edge along which two different
        // geometries meet counts as open in both.
        std::uint32_t next = 0;
        for (std::size_t i = 0; i < corners.size(); ++i) {
            // The number moves on only when the cell changes. If vertices 4 and 7 share the first
            // cell and vertex 2 has the next, 4 and 7 get id 0 and 2 gets id 1.
            if (i > 0 && corners[i].first != corners[i - 1].first) ++next;
            id[corners[i].second] = next;
        }
        std::vector<std::uint64_t> edges;
        // Adding 2 to t instead of subtracting it from the size avoids unsigned wrap-around when
        // there are no indices. An incomplete triple at the end is ignored.
        for (std::size_t t = 0; t + 2 < g.Indices.size(); t += 3) {
            const std::uint32_t c[3] = {id[g.Indices[t]], id[g.Indices[t + 1]], id[g.Indices[t + 2]]};
            // A triangle that the weld has collapsed must not add edges: corners 3, 3, 5 would
            // give the edge 3-3 once, which would look open, and 3-5 twice, which would hide a
            // real gap.
            if (c[0] == c[1] || c[1] == c[2] || c[0] == c[2]) continue;
            for (int k = 0; k < 3; ++k) {
                // Neighbouring triangles usually run along their common edge in opposite
                // directions, so the smaller id goes first. Both 2 to 5 and 5 to 2 become the key
                // 2 * 2^32 + 5 = 8589934597.
                const std::uint32_t a = std::min(c[k], c[(k + 1) % 3]), b = std::max(c[k], c[(k + 1) % 3]);
                edges.push_back((std::uint64_t{a} << 32) | b);
            }
        }
        std::sort(edges.begin(), edges.end());
        for (std::size_t i = 0; i < edges.size();) {
            std::size_t j = i;
            while (j < edges.size() && edges[j] == edges[i]) ++j;
            // After sorting, equal keys form one run whose length is the number of triangles on
            // that edge. Only a length of one is open; an edge shared by three or more triangles
            // is not reported.
            if (j - i == 1) ++open;
            i = j;
        }
    }
    return open;
}

// The colours a model's faces show, in a stable order.
std::set<std::array<int, 3>> FaceColours(const brep::BrepModel& model) {
    // A set records which colours occur, not how many faces have each, so a colour swapped between
    // two faces would not show in a comparison.
    std::set<std::array<int, 3>> colours;
    for (const auto& part : model.Parts())
        for (const auto& body : part->Bodies)
            for (const auto& face : body->Faces) {
                // The face's own colour wins over the body's. A face with neither adds nothing, so
                // an uncoloured model gives an empty set.
                auto colour = face->Color ? face->Color : body->Color;
                if (colour)
                    colours.insert({static_cast<int>(std::lround(colour->X * 255)),
                                    static_cast<int>(std::lround(colour->Y * 255)),
                                    static_cast<int>(std::lround(colour->Z * 255))});
            }
    return colours;
}

void ExpectAlike(const brep::BrepModel& original, const brep::BrepModel& back) {
    EXPECT_EQ(FaceCount(back), FaceCount(original));
    Vector3D min0, max0, min1, max1;
    VertexBounds(original, min0, max0);
    VertexBounds(back, min1, max1);
    // The allowance is relative to the original, so one limit serves models of every scale: a
    // diagonal of 200 lets each corner of the box move by less than 0.0002.
    const double diagonal = (max0 - min0).Length();
    EXPECT_LT((min0 - min1).Length(), 1e-6 * diagonal);
    EXPECT_LT((max0 - max1).Length(), 1e-6 * diagonal);
}

// A closed B-spline that is not periodic (a rational circle around (5, 5) of radius 2, seam at
// (7, 5)), as solid modellers write intersection curves, bounds a face in two edges between
// points at 45 and 225 degrees; one of them runs over the seam. Each case adds its face as #100
// to #104.
const std::string ClosedCurveGeometry = R"(
#1=APPLICATION_CONTEXT('');
#2=PRODUCT_CONTEXT('',#1,'mechanical');
#3=PRODUCT_DEFINITION_CONTEXT('part definition',#1,'design');
#4=(LENGTH_UNIT()NAMED_UNIT(*)SI_UNIT(.MILLI.,.METRE.));
#5=(NAMED_UNIT(*)PLANE_ANGLE_UNIT()SI_UNIT($,.RADIAN.));
#6=(GEOMETRIC_REPRESENTATION_CONTEXT(3)GLOBAL_UNIT_ASSIGNED_CONTEXT((#4,#5))REPRESENTATION_CONTEXT('',''));
#7=PRODUCT('seam','seam','',(#2));
#8=PRODUCT_DEFINITION_FORMATION('','',#7);
#9=PRODUCT_DEFINITION('design','',#8,#3);
#110=PRODUCT_DEFINITION_SHAPE('','',#9);
#111=SHAPE_DEFINITION_REPRESENTATION(#110,#112);
#112=ADVANCED_BREP_SHAPE_REPRESENTATION('',(#113),#6);
#113=SHELL_BASED_SURFACE_MODEL('',(#114));
#114=OPEN_SHELL('',(#104));
#11=CARTESIAN_POINT('',(0.,0.,0.));
#12=DIRECTION('',(0.,0.,1.));
#13=DIRECTION('',(1.,0.,0.));
#14=AXIS2_PLACEMENT_3D('',#11,#12,#13);
#15=PLANE('',#14);
#20=CARTESIAN_POINT('',(7.,5.,0.));
#21=CARTESIAN_POINT('',(7.,7.,0.));
#22=CARTESIAN_POINT('',(5.,7.,0.));
#23=CARTESIAN_POINT('',(3.,7.,0.));
#24=CARTESIAN_POINT('',(3.,5.,0.));
#25=CARTESIAN_POINT('',(3.,3.,0.));
#26=CARTESIAN_POINT('',(5.,3.,0.));
#27=CARTESIAN_POINT('',(7.,3.,0.));
#28=CARTESIAN_POINT('',(7.,5.,0.));
#29=(BOUNDED_CURVE()B_SPLINE_CURVE(2,(#20,#21,#22,#23,#24,#25,#26,#27,#28),.UNSPECIFIED.,.F.,.F.)B_SPLINE_CURVE_WITH_KNOTS((3,2,2,2,3),(0.,1.,2.,3.,4.),.UNSPECIFIED.)CURVE()GEOMETRIC_REPRESENTATION_ITEM()RATIONAL_B_SPLINE_CURVE((1.,0.7071067811865476,1.,0.7071067811865476,1.,0.7071067811865476,1.,0.7071067811865476,1.))REPRESENTATION_ITEM(''));
#30=CARTESIAN_POINT('',(6.414213562373095,6.414213562373095,0.));
#31=CARTESIAN_POINT('',(3.585786437626905,3.585786437626905,0.));
#32=VERTEX_POINT('',#30);
#33=VERTEX_POINT('',#31);
#34=EDGE_CURVE('',#32,#33,#29,.T.);
#35=EDGE_CURVE('',#33,#32,#29,.T.);
#36=EDGE_CURVE('',#32,#33,#29,.F.);
#40=CARTESIAN_POINT('',(10.,0.,0.));
#41=CARTESIAN_POINT('',(10.,10.,0.));
#42=CARTESIAN_POINT('',(0.,10.,0.));
#43=VERTEX_POINT('',#11);
#44=VERTEX_POINT('',#40);
#45=VERTEX_POINT('',#41);
#46=VERTEX_POINT('',#42);
#47=DIRECTION('',(0.,1.,0.));
#48=VECTOR('',#13,1.);
#49=VECTOR('',#47,1.);
#50=LINE('',#11,#48);
#51=LINE('',#40,#49);
#52=LINE('',#42,#48);
#53=LINE('',#11,#49);
#54=EDGE_CURVE('',#43,#44,#50,.T.);
#55=EDGE_CURVE('',#44,#45,#51,.T.);
#56=EDGE_CURVE('',#46,#45,#52,.T.);
#57=EDGE_CURVE('',#43,#46,#53,.T.);
#58=ORIENTED_EDGE('',*,*,#54,.T.);
#59=ORIENTED_EDGE('',*,*,#55,.T.);
#60=ORIENTED_EDGE('',*,*,#56,.F.);
#61=ORIENTED_EDGE('',*,*,#57,.F.);
#62=EDGE_LOOP('',(#58,#59,#60,#61));
#63=FACE_OUTER_BOUND('',#62,.T.);
#70=CARTESIAN_POINT('',(0.,0.,0.));
#71=CARTESIAN_POINT('',(0.,10.,0.));
#72=CARTESIAN_POINT('',(10.,0.,0.));
#73=CARTESIAN_POINT('',(10.,10.,0.));
#74=B_SPLINE_SURFACE_WITH_KNOTS('',1,1,((#70,#71),(#72,#73)),.UNSPECIFIED.,.F.,.F.,.F.,(2,2),(2,2),(0.,10.),(0.,10.),.UNSPECIFIED.);
#80=CARTESIAN_POINT('',(7.,5.));
#81=CARTESIAN_POINT('',(7.,7.));
#82=CARTESIAN_POINT('',(5.,7.));
#83=CARTESIAN_POINT('',(3.,7.));
#84=CARTESIAN_POINT('',(3.,5.));
#85=CARTESIAN_POINT('',(3.,3.));
#86=CARTESIAN_POINT('',(5.,3.));
#87=CARTESIAN_POINT('',(7.,3.));
#88=CARTESIAN_POINT('',(7.,5.));
#89=(BOUNDED_CURVE()B_SPLINE_CURVE(2,(#80,#81,#82,#83,#84,#85,#86,#87,#88),.UNSPECIFIED.,.F.,.F.)B_SPLINE_CURVE_WITH_KNOTS((3,2,2,2,3),(0.,1.,2.,3.,4.),.UNSPECIFIED.)CURVE()GEOMETRIC_REPRESENTATION_ITEM()RATIONAL_B_SPLINE_CURVE((1.,0.7071067811865476,1.,0.7071067811865476,1.,0.7071067811865476,1.,0.7071067811865476,1.))REPRESENTATION_ITEM(''));
#90=(GEOMETRIC_REPRESENTATION_CONTEXT(2)PARAMETRIC_REPRESENTATION_CONTEXT()REPRESENTATION_CONTEXT('',''));
#91=DEFINITIONAL_REPRESENTATION('',(#89),#90);
#92=PCURVE('',#74,#91);
#93=SURFACE_CURVE('',#29,(#92),.PCURVE_S1.);
#94=EDGE_CURVE('',#32,#33,#93,.T.);
#95=EDGE_CURVE('',#33,#32,#93,.T.);
)";

// Triangles and their area over the face nodes of a scene (the placements here are rigid).
std::pair<std::int64_t, double> Surface(const scene::MeshScene& scene) {
    std::int64_t triangles = 0;
    double area = 0;
    for (const auto& node : scene.Nodes()) {
        // Unlike OpenEdges, this counts a geometry once for each node that places it, since every
        // placed copy adds to the visible surface.
        if (node.OwnEdges || !node.Geometry) continue;
        const auto& g = *node.Geometry;
        for (const auto& t : g.EnumerateTriangles()) {
            const auto corner = [&](std::int32_t i) {
                const auto& p = g.Positions[static_cast<std::size_t>(i)];
                return Vector3D(p.X, p.Y, p.Z);
            };
            const Vector3D a = corner(t.A);
            // Half the length of the cross product is the triangle's area: legs of 10 along x and
            // y give 100 / 2 = 50. It is never negative, so triangles of opposite winding add up
            // and do not cancel.
            area += Vector3D::Cross(corner(t.B) - a, corner(t.C) - a).Length() / 2;
            ++triangles;
        }
    }
    return {triangles, area};
}

// Edges whose range runs backwards over the seam of a curve that is not periodic.
int EdgesOverASeam(const brep::BrepModel& model, const brep::TessellationTolerance& tolerance) {
    int count = 0;
    for (const auto& part : model.Parts())
        for (const auto& body : part->Bodies)
            for (const auto& face : body->Faces)
                for (const auto& loop : face->Loops)
                    for (const auto& coedge : loop->Coedges) {
                        double t0 = 0, t1 = 0;
                        // The curve is tested for null before it is dereferenced, and the range is
                        // compared only when one was found. On the sample circle the 45 degree
                        // point lies at parameter 0.5 and the 225 degree point at 2.5, so the edge
                        // from the second to the first runs from 2.5 to 0.5, across the seam where
                        // 4 meets 0.
                        if (coedge.Edge->Curve && coedge.Edge->TryGetRange(tolerance, t0, t1) && t0 > t1 &&
                            brep::BrepEdge::ClosesOnItself(*coedge.Edge->Curve, tolerance))
                            ++count;
                    }
    return count;
}

// The edge over the seam is written as the points the tessellator draws, through every crossing
// of the exact writers; STEP splits it at the seam, so that no reader has to run a range over the
// end of a curve that is not periodic.
TEST(ExactRoundTrip, EdgesOverTheSeamOfAClosedCurveKeepTheirSide) {
    struct Case {
        const char* Name;
        const char* Face;
        // The area tells which side of the boundary was drawn: the disc of radius 2 has about
        // 12.57, and the 10 by 10 plate around it 100 - 12.57 = 87.43.
        double Area;
    };
    // The first two cases use the same pair of edges in opposite directions. The third swaps #35
    // for #36, which crosses the seam against the curve's direction. The last adds a parameter
    // curve on a flat surface whose parameters equal x and y, so the circle has the same numbers
    // in both spaces.
    const Case cases[] = {
        {"a disc bounded with the curve",
         "#100=ORIENTED_EDGE('',*,*,#34,.T.);#101=ORIENTED_EDGE('',*,*,#35,.T.);#102=EDGE_LOOP('',(#100,#101));"
         "#103=FACE_OUTER_BOUND('',#102,.T.);#104=ADVANCED_FACE('',(#103),#15,.T.);",
         4 * std::numbers::pi},
        {"a plate with a hole bounded against the curve",
         "#100=ORIENTED_EDGE('',*,*,#34,.F.);#101=ORIENTED_EDGE('',*,*,#35,.F.);#102=EDGE_LOOP('',(#100,#101));"
         "#103=FACE_BOUND('',#102,.T.);#104=ADVANCED_FACE('',(#63,#103),#15,.T.);",
         100 - 4 * std::numbers::pi},
        {"a hole whose edge over the seam runs against the curve",
         "#100=ORIENTED_EDGE('',*,*,#34,.F.);#101=ORIENTED_EDGE('',*,*,#36,.T.);#102=EDGE_LOOP('',(#100,#101));"
         "#103=FACE_BOUND('',#102,.T.);#104=ADVANCED_FACE('',(#63,#103),#15,.T.);",
         100 - 4 * std::numbers::pi},
        {"a disc on a B-spline surface, bounded in its parameters",
         "#100=ORIENTED_EDGE('',*,*,#94,.T.);#101=ORIENTED_EDGE('',*,*,#95,.T.);#102=EDGE_LOOP('',(#100,#101));"
         "#103=FACE_OUTER_BOUND('',#102,.T.);#104=ADVANCED_FACE('',(#103),#74,.T.);",
         4 * std::numbers::pi},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto model = ReadStep("ISO-10303-21;HEADER;ENDSEC;DATA;" + ClosedCurveGeometry + c.Face +
                                    "\nENDSEC;END-ISO-10303-21;\n");
        ASSERT_TRUE(model);
        ASSERT_EQ(FaceCount(*model), 1u);
        const auto tolerance = brep::BrepTessellator::DefaultTolerance(*model);
        const double size = brep::BrepTessellator::Diagonal(*model);
        const Drawn original = Draw(*model, tolerance);
        ASSERT_EQ(original.FailedFaces, 0);
        // Makes sure the sample still poses the problem: without an edge over the seam, the
        // comparisons below would pass without testing it.
        ASSERT_EQ(EdgesOverASeam(*model, tolerance), 1);
        const auto [triangles, area] = Surface(*original.Scene);
        // The one percent allows for chords in place of arcs, which make a disc slightly too small
        // and the plate around a hole slightly too large.
        EXPECT_NEAR(area, c.Area, 0.01 * c.Area);

        std::ostringstream step, iges, igesThenStep;
        ASSERT_EQ(step::StepBrepWriter::Write(*model, step, "model", std::nullopt), 0);
        ASSERT_EQ(iges::IgesBrepWriter::Write(*model, iges, "model", std::nullopt), 0);
        const auto fromIges = ReadIges(iges.str());
        ASSERT_TRUE(fromIges);
        // Written from the model read back from IGES, not from the original, so this copy has been
        // through both writers and any loss in either shows.
        ASSERT_EQ(step::StepBrepWriter::Write(*fromIges, igesThenStep, "model", std::nullopt), 0);
        const std::pair<const char*, std::shared_ptr<brep::BrepModel>> copies[] = {
            {"STEP to STEP", ReadStep(step.str())},
            {"STEP to IGES", fromIges},
            {"IGES to STEP", ReadStep(igesThenStep.str())},
        };
        for (const auto& [name, back] : copies) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(back);
            EXPECT_EQ(FaceCount(*back), 1u);
            // Drawn at the original's tolerance, because one derived from the copy could differ
            // slightly and change the number of triangles, which must match exactly.
            const Drawn drawn = Draw(*back, tolerance);
            EXPECT_EQ(drawn.FailedFaces, 0);
            const auto [backTriangles, backArea] = Surface(*drawn.Scene);
            EXPECT_EQ(backTriangles, triangles);
            // Much tighter than the check against the ideal area, since both sides are now drawn
            // with chords: for the disc the two may differ by about 0.0000126.
            EXPECT_NEAR(backArea, area, 1e-6 * area);
            EXPECT_LT((drawn.Bounds.Min - original.Bounds.Min).Length(), 1e-6 * size);
            EXPECT_LT((drawn.Bounds.Max - original.Bounds.Max).Length(), 1e-6 * size);
            EXPECT_EQ(EdgesOverASeam(*back, tolerance), 0);
        }
    }
}

TEST(ExactRoundTrip, PublicSamplesCrossBetweenStepAndIges) {
    TESSALY_REQUIRE_FIXTURES(fixtures);
    // Samples whose faces are counted, each drawn whole before and after both writers.
    const std::map<std::string, std::int64_t> drawnFaces{{"tray-with-loft.step", 38}};
    std::size_t counted = 0;
    int files = 0;
    for (const char* folder : {"step", "iges"}) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(fixtures / folder)) {
            const auto extension = entry.path().extension().string();
            if (!entry.is_regular_file()) continue;
            std::shared_ptr<brep::BrepModel> model;
            // The comparison is case-sensitive. A file with another extension leaves the model
            // null and is passed over below.
            if (extension == ".stp" || extension == ".step") {
                auto read = step::StepModel::Load(step::StepFile::LoadFile(entry.path()));
                if (read) model = read->Model;
            } else if (extension == ".igs" || extension == ".iges") {
                std::ifstream in(entry.path(), std::ios::binary);
                // The extra parentheses around the first iterator keep the line from being read as
                // a function declaration.
                std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                model = ReadIges(text);
            }
            // A sample that gives no model or has no faces is passed over without a failure; the
            // count of files at the end guards against too many dropping out this way.
            if (!model || FaceCount(*model) == 0) continue;
            SCOPED_TRACE(entry.path().string());
            ++files;
            std::ostringstream step, iges;
            EXPECT_EQ(step::StepBrepWriter::Write(*model, step, "model", std::nullopt), 0);
            EXPECT_EQ(iges::IgesBrepWriter::Write(*model, iges, "model", std::nullopt), 0);
            auto fromStep = ReadStep(step.str());
            auto fromIges = ReadIges(iges.str());
            // These end the whole test, not just this sample, because everything below
            // dereferences both copies.
            ASSERT_TRUE(fromStep);
            ASSERT_TRUE(fromIges);
            {
                SCOPED_TRACE("as STEP");
                ExpectAlike(*model, *fromStep);
                EXPECT_EQ(fromStep->Placements.size(), model->Placements.size());
            }
            // Tessellated alike at the original's tolerance.
            const auto tolerance = brep::BrepTessellator::DefaultTolerance(*model);
            const double size = brep::BrepTessellator::Diagonal(*model);
            const Drawn original = Draw(*model, tolerance);
            // Some samples may be open to begin with, so only one that is drawn closed here has to
            // come back closed.
            const bool closed = OpenEdges(*original.Scene, size) == 0;
            const auto faces = drawnFaces.find(entry.path().filename().string());
            // Checks the number of faces really drawn, for listed samples only. Comparing failures
            // between original and copy would miss a face that fails in both, while a fixed number
            // such as 38 catches it.
            auto expectFaces = [&](const brep::BrepModel& copy, const Drawn& drawn) {
                if (faces != drawnFaces.end()) {
                    EXPECT_EQ(static_cast<std::int64_t>(FaceCount(copy)) - drawn.FailedFaces, faces->second);
                }
            };
            if (faces != drawnFaces.end()) ++counted;
            expectFaces(*model, original);
            {
                SCOPED_TRACE("as STEP");
                // Again at the original's tolerance, so that a difference in failed faces or open
                // edges comes from the written model and not from a finer or coarser mesh.
                const Drawn back = Draw(*fromStep, tolerance);
                EXPECT_EQ(back.FailedFaces, original.FailedFaces);
                expectFaces(*fromStep, back);
                if (closed) {
                    EXPECT_EQ(OpenEdges(*back.Scene, size), 0);
                }
                EXPECT_EQ(FaceColours(*fromStep), FaceColours(*model));
            }
            {
                // IGES as written here places each use of a part by a matrix on its faces, so only
                // STEP keeps the placements. IGES has no vertices: those read back are the ends of the
                // trimming curves, which are written to end on the original's.
                SCOPED_TRACE("as IGES");
                ExpectAlike(*model, *fromIges);
                const Drawn back = Draw(*fromIges, tolerance);
                expectFaces(*fromIges, back);
                const double diagonal = (original.Bounds.Max - original.Bounds.Min).Length();
                // This box surrounds the drawn surface, which can bulge beyond the vertices
                // compared above. Its limit is wider than theirs: a diagonal of 200 allows a shift
                // of almost 0.2.
                EXPECT_LT((original.Bounds.Min - back.Bounds.Min).Length(), 1e-3 * diagonal);
                EXPECT_LT((original.Bounds.Max - back.Bounds.Max).Length(), 1e-3 * diagonal);
                EXPECT_EQ(back.FailedFaces, original.FailedFaces);
                EXPECT_EQ(FaceColours(*fromIges), FaceColours(*model));
                if (closed) {
                    EXPECT_EQ(OpenEdges(*back.Scene, size), 0);
                }
            }
        }
    }
    // At least six samples must have been compared, so a nearly empty fixture folder cannot pass.
    EXPECT_GT(files, 5);
    // A listed sample that is renamed, missing or no longer readable fails here instead of
    // silently losing its face check.
    EXPECT_EQ(counted, drawnFaces.size());
}

}  // namespace
}  // namespace tessaly::product

// Units of representation contexts, from SI units, conversions and complex measures.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "tests/step/StepReaders.h"
#include "tests/TestSupport.h"

namespace tessaly::step {
namespace {

using scene::SceneUnit;
using testing::StepReaders;

// A context #1 assigning the units listed in `units` (the records follow from #10).
std::string Context(const std::string& units, const std::string& records) {
    // Writes #1 as a complex record, with the unit list in the part for assigned units. Units
    // "#20,#21" become ((#20,#21)), in the order given, which matters when two of them are
    // lengths.
    return "#1=(GEOMETRIC_REPRESENTATION_CONTEXT(3)GLOBAL_UNIT_ASSIGNED_CONTEXT((" + units +
           "))REPRESENTATION_CONTEXT('',''));\n" + records;
}

// Each case resolves one context and states the factors that turn its lengths into millimetres and
// its angles into radians, with the scene unit they stand for.
TEST(StepUnitsTest, ResolvesLengthAndAngleUnits) {
    struct Case {
        const char* Name;
        std::string Data;
        double Length, Angle;
        SceneUnit Unit;
    };
    // The shared units use numbers from #20 up, so they can be joined to a case's own records,
    // which stay between #10 and #12, without a clash.
    const std::string mm = "#20=(LENGTH_UNIT()NAMED_UNIT(*)SI_UNIT(.MILLI.,.METRE.));";
    const std::string m = "#21=(LENGTH_UNIT()NAMED_UNIT(*)SI_UNIT($,.METRE.));";
    const std::string radian = "#22=(NAMED_UNIT(*)PLANE_ANGLE_UNIT()SI_UNIT($,.RADIAN.));";
    // Conversions multiply through their base unit: an inch of 0.0254 on metres is 0.0254 * 1000 =
    // 25.4. Where a conversion refers to itself or is zero, the factor falls back to 1, since a
    // length scale of 0 would flatten the model.
    const Case cases[] = {
        {"milli", Context("#20", mm), 1, 1, SceneUnit::Millimeter},
        {"metre", Context("#21", m), 1000, 1, SceneUnit::Meter},
        {"centi", Context("#10", "#10=(LENGTH_UNIT()NAMED_UNIT(*)SI_UNIT(.CENTI.,.METRE.));"), 10, 1,
         SceneUnit::Centimeter},
        {"simple SI unit", Context("#10", "#10=SI_UNIT(*,.MILLI.,.METRE.);#11=LENGTH_UNIT(*);"), 1, 1,
         SceneUnit::Unknown /* a simple SI_UNIT has no LENGTH_UNIT part */},
        {"inch on mm",
         Context(
             "#10",
             "#10=(CONVERSION_BASED_UNIT('INCH',#11)LENGTH_UNIT()NAMED_UNIT(#12));"
             "#11=LENGTH_MEASURE_WITH_UNIT(LENGTH_MEASURE(25.4),#20);#12=DIMENSIONAL_EXPONENTS(1.,0.,0.,0.,0.,0.,0.);" +
                 mm),
         25.4, 1, SceneUnit::Inch},
        {"inch on metre",
         Context("#10",
                 "#10=(CONVERSION_BASED_UNIT('INCH',#11)LENGTH_UNIT()NAMED_UNIT(*));"
                 "#11=LENGTH_MEASURE_WITH_UNIT(LENGTH_MEASURE(0.0254),#21);" +
                     m),
         25.4, 1, SceneUnit::Inch},
        {"foot",
         Context("#10",
                 "#10=(CONVERSION_BASED_UNIT('FOOT',#11)LENGTH_UNIT()NAMED_UNIT(*));"
                 "#11=LENGTH_MEASURE_WITH_UNIT(304.8,#20);" +
                     mm),
         304.8, 1, SceneUnit::Foot},
        {"two mm",
         Context("#10",
                 "#10=(CONVERSION_BASED_UNIT('X',#11)LENGTH_UNIT()NAMED_UNIT(*));"
                 "#11=LENGTH_MEASURE_WITH_UNIT(2.,#20);" +
                     mm),
         2, 1, SceneUnit::Unknown},
        {"degree",
         Context("#20,#10",
                 "#10=(CONVERSION_BASED_UNIT('DEGREE',#11)NAMED_UNIT(*)PLANE_ANGLE_UNIT());"
                 "#11=PLANE_ANGLE_MEASURE_WITH_UNIT(PLANE_ANGLE_MEASURE(0.01745329252),#22);" +
                     mm + radian),
         1, 0.01745329252, SceneUnit::Millimeter},
        // A measure written as a complex record holds its value in the MEASURE_WITH_UNIT part.
        {"complex measure",
         Context("#10",
                 "#10=(CONVERSION_BASED_UNIT('INCH',#11)LENGTH_UNIT()NAMED_UNIT(*));"
                 "#11=(LENGTH_MEASURE_WITH_UNIT()MEASURE_REPRESENTATION_ITEM()"
                 "MEASURE_WITH_UNIT(LENGTH_MEASURE(25.4),#20)REPRESENTATION_ITEM('inch'));" +
                     mm),
         25.4, 1, SceneUnit::Inch},
        {"self-referencing conversion",
         Context("#10",
                 "#10=(CONVERSION_BASED_UNIT('LOOP',#11)LENGTH_UNIT()NAMED_UNIT(*));"
                 "#11=LENGTH_MEASURE_WITH_UNIT(2.,#10);"),
         1, 1, SceneUnit::Unknown},
        {"zero conversion",
         Context("#10",
                 "#10=(CONVERSION_BASED_UNIT('Z',#11)LENGTH_UNIT()NAMED_UNIT(*));"
                 "#11=LENGTH_MEASURE_WITH_UNIT(0.,#20);" +
                     mm),
         1, 1, SceneUnit::Unknown},
        {"later length wins", Context("#20,#21", mm + m), 1000, 1, SceneUnit::Meter},
        {"no unit part", "#1=GEOMETRIC_REPRESENTATION_CONTEXT('','',3);", 1, 1, SceneUnit::Unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Every case calls its context #1 and Resolve keeps its results, so each case needs
        // readers of its own.
        StepReaders readers(c.Data);
        const StepUnitScale scale = readers.Units.Resolve(StepReaders::Ref(1));
        // The products are floating-point, so 0.0254 * 1000 need not equal 25.4 to the last bit.
        EXPECT_NEAR(scale.Length, c.Length, 1e-9);
        EXPECT_NEAR(scale.Angle, c.Angle, 1e-12);
        EXPECT_EQ(scale.Unit, c.Unit);
        EXPECT_EQ(readers.Units.Resolve(StepReaders::Ref(1)), scale);  // cached
    }
}

// Resolve has to accept whatever stands in the context's place, and gives the default scale
// instead of failing.
TEST(StepUnitsTest, ValuesThatAreNotContextsGiveTheDefault) {
    StepReaders readers("#1=CARTESIAN_POINT('',(0.,0.,0.));");
    EXPECT_EQ(readers.Units.Resolve(StepValue::Null), StepUnitScale{});
    // No record #99 exists in this text, so this is a reference that leads nowhere.
    EXPECT_EQ(readers.Units.Resolve(StepReaders::Ref(99)), StepUnitScale{});
    // The record exists but is a point, which assigns no units.
    EXPECT_EQ(readers.Units.Resolve(StepReaders::Ref(1)), StepUnitScale{});
    const StepUnitScale nan{std::nan(""), 1, SceneUnit::Unknown};
    // Plain comparison of doubles says that NaN differs from itself. The scale's own equality must
    // treat it as equal, or a scale holding NaN would never match itself.
    EXPECT_EQ(nan, nan);
}

TEST(StepUnitsTest, PrefixesAndSceneUnits) {
    // A null prefix is what the $ in SI_UNIT($,.METRE.) gives, and it leaves the unit unscaled.
    EXPECT_EQ(StepUnits::Prefix(StepValue::Null), 1);
    EXPECT_EQ(StepUnits::Prefix(StepValue::MakeEnumeration("KILO")), 1000);
    EXPECT_EQ(StepUnits::Prefix(StepValue::MakeEnumeration("MICRO")), 1e-6);
    // A prefix that is not recognised gives 1, the same as having none.
    EXPECT_EQ(StepUnits::Prefix(StepValue::MakeEnumeration("FEMTO")), 1);
    // UnitOf takes a length factor in millimetres, so 0.001 is a micron.
    EXPECT_EQ(StepUnits::UnitOf(0.001), SceneUnit::Micron);
    // Factors computed from a file carry rounding, so a value off by 1e-7 still has to be
    // recognised as an inch.
    EXPECT_EQ(StepUnits::UnitOf(25.4000001), SceneUnit::Inch);
    EXPECT_EQ(StepUnits::UnitOf(3), SceneUnit::Unknown);
}

// The public cubes in inches, metres and millimetres carry the same cube in three units.
TEST(StepUnitsTest, CubeFixturesGiveTheirUnitFactors) {
    TESSALY_REQUIRE_FIXTURES(fixtures);
    struct Case {
        const char* File;
        double Length;
        SceneUnit Unit;
    };
    const Case cases[] = {
        {"cube-in.step", 25.4, SceneUnit::Inch},
        {"cube-m.step", 1000, SceneUnit::Meter},
        {"cube-mm.step", 1, SceneUnit::Millimeter},
    };
    // Holds the edge length found in the first file and is kept across the loop, so the later
    // files are compared with it. Zero means nothing has been measured yet.
    double size = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.File);
        StepReaders readers(StepFile::LoadFile(fixtures / "step" / c.File));
        int solids = 0;
        for (const auto& representation : readers.File->OfType("ADVANCED_BREP_SHAPE_REPRESENTATION")) {
            const StepUnitScale scale = readers.Units.Resolve(representation->Item(2));
            EXPECT_NEAR(scale.Length, c.Length, 1e-9);
            EXPECT_EQ(scale.Unit, c.Unit);
            // Set before Body so that the vertices come out in millimetres. Otherwise the same
            // cube would measure 25.4 times smaller in the inch file than in the millimetre one.
            readers.Geometry.SetScale(scale);
            for (const StepValue& item : representation->Item(1).List()) {
                const auto record = readers.Find(item.Reference());
                // A representation may also list items that are no bodies, and references that
                // lead nowhere. Both are passed over.
                if (!record || !readers.Topology.IsBody(*record)) continue;
                const auto body = readers.Topology.Body(*record);
                ASSERT_TRUE(body);
                ++solids;
                // The extent of the cube in millimetres, from its vertices.
                double low = INFINITY, high = -INFINITY;
                // A closed loop visits each of its vertices as the start of one of its edges, so
                // looking at the first vertex of every coedge is enough.
                for (const auto& face : body->Faces)
                    for (const auto& loop : face->Loops)
                        for (const auto& coedge : loop->Coedges) {
                            low = std::min(low, coedge.First()->Point.X);
                            high = std::max(high, coedge.First()->Point.X);
                        }
                if (size == 0) size = high - low;
                // The margin is relative, one millionth of the cube's size. The first cube is
                // compared with itself and so sets the measure for the others.
                EXPECT_NEAR(high - low, size, 1e-6 * size);
            }
        }
        // Without this, a file in which no body was found would pass with nothing compared.
        EXPECT_GE(solids, 1);
        EXPECT_EQ(readers.Topology.FacesWithoutSurface(), 0);
    }
    // Catches a run that measured nothing. A body without edges would leave the extent at minus
    // infinity, which also fails here.
    EXPECT_GT(size, 0);
}

}  // namespace
}  // namespace tessaly::step

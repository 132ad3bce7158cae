#pragma once
// The IGES entity type numbers that have names.
#include <cstdint>
#include <string>

namespace tessaly::iges {

enum class IgesEntityType : std::int32_t {
    Null = 0,
    CircularArc = 100,
    CompositeCurve = 102,
    ConicArc = 104,
    CopiousData = 106,
    Plane = 108,
    Line = 110,
    ParametricSplineCurve = 112,
    ParametricSplineSurface = 114,
    Point = 116,
    RuledSurface = 118,
    SurfaceOfRevolution = 120,
    TabulatedCylinder = 122,
    Direction = 123,
    TransformationMatrix = 124,
    RationalBSplineCurve = 126,
    RationalBSplineSurface = 128,
    OffsetCurve = 130,
    OffsetSurface = 140,
    Boundary = 141,
    CurveOnParametricSurface = 142,
    BoundedSurface = 143,
    TrimmedSurface = 144,
    ManifoldSolid = 186,
    PlaneSurface = 190,
    RightCircularCylindricalSurface = 192,
    RightCircularConicalSurface = 194,
    SphericalSurface = 196,
    ToroidalSurface = 198,
    SubfigureDefinition = 308,
    ColorDefinition = 314,
    Associativity = 402,
    Property = 406,
    SingularSubfigureInstance = 408,
    VertexList = 502,
    EdgeList = 504,
    Loop = 508,
    Face = 510,
    Shell = 514,
};

// The member name of a type number, or the number in decimal when it has none.
std::string IgesTypeName(std::int32_t type);

}  // namespace tessaly::iges

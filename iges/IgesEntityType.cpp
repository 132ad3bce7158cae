/*
 * Matches an entity type number against the enumerators in a switch whose cases a macro generates,
 * and falls back to decimal digits, so a caller gets readable text for an unlisted type too.
 */
#include "iges/IgesEntityType.h"

namespace tessaly::iges {

std::string IgesTypeName(std::int32_t type) {
    switch (static_cast<IgesEntityType>(type)) {
// One name serves as both case label and returned string, so the two cannot drift apart: 126
// matches RationalBSplineCurve and returns that word. An enumerator added to the header needs a
// line below to get its name.
#define TESSALY_IGES_NAME(name) \
    case IgesEntityType::name:  \
        return #name;
        TESSALY_IGES_NAME(Null)
        TESSALY_IGES_NAME(CircularArc)
        TESSALY_IGES_NAME(CompositeCurve)
        TESSALY_IGES_NAME(ConicArc)
        TESSALY_IGES_NAME(CopiousData)
        TESSALY_IGES_NAME(Plane)
        TESSALY_IGES_NAME(Line)
        TESSALY_IGES_NAME(ParametricSplineCurve)
        TESSALY_IGES_NAME(ParametricSplineSurface)
        TESSALY_IGES_NAME(Point)
        TESSALY_IGES_NAME(RuledSurface)
        TESSALY_IGES_NAME(SurfaceOfRevolution)
        TESSALY_IGES_NAME(TabulatedCylinder)
        TESSALY_IGES_NAME(Direction)
        TESSALY_IGES_NAME(TransformationMatrix)
        TESSALY_IGES_NAME(RationalBSplineCurve)
        TESSALY_IGES_NAME(RationalBSplineSurface)
        TESSALY_IGES_NAME(OffsetCurve)
        TESSALY_IGES_NAME(OffsetSurface)
        TESSALY_IGES_NAME(Boundary)
        TESSALY_IGES_NAME(CurveOnParametricSurface)
        TESSALY_IGES_NAME(BoundedSurface)
        TESSALY_IGES_NAME(TrimmedSurface)
        TESSALY_IGES_NAME(ManifoldSolid)
        TESSALY_IGES_NAME(PlaneSurface)
        TESSALY_IGES_NAME(RightCircularCylindricalSurface)
        TESSALY_IGES_NAME(RightCircularConicalSurface)
        TESSALY_IGES_NAME(SphericalSurface)
        TESSALY_IGES_NAME(ToroidalSurface)
        TESSALY_IGES_NAME(SubfigureDefinition)
        TESSALY_IGES_NAME(ColorDefinition)
        TESSALY_IGES_NAME(Associativity)
        TESSALY_IGES_NAME(Property)
        TESSALY_IGES_NAME(SingularSubfigureInstance)
        TESSALY_IGES_NAME(VertexList)
        TESSALY_IGES_NAME(EdgeList)
        TESSALY_IGES_NAME(Loop)
        TESSALY_IGES_NAME(Face)
        TESSALY_IGES_NAME(Shell)
#undef TESSALY_IGES_NAME
    }
    // Casting an unlisted number is well defined because the enum has a fixed underlying type. It
    // matches no case and arrives here, so 999 comes back as its own digits.
    return std::to_string(type);
}

}  // namespace tessaly::iges

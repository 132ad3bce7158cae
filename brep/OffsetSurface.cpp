/*
 * Builds an offset surface, taking over the base surface pointer and refusing a null one.
 */
#include "brep/OffsetSurface.h"

#include "platform/Exceptions.h"

namespace tessaly::brep {

OffsetSurface::OffsetSurface(BrepSurfacePtr baseSurface, double distance)
    : BaseSurface(std::move(baseSurface)), Distance(distance) {
    if (!BaseSurface) throw ArgumentNullError("baseSurface");
}

}  // namespace tessaly::brep

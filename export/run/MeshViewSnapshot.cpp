/*
 * Compares two view snapshots and prints one as text, without changing either.
 */
#include "export/run/MeshViewSnapshot.h"

#include <cmath>
#include <sstream>

namespace tessaly::exporting {

namespace {

// NaN counts as equal to NaN here, unlike with ==, so a snapshot that holds NaN still equals its
// own copy.
bool SameFloat(float a, float b) {
    return a == b || (std::isnan(a) && std::isnan(b));
}

}  // namespace

bool operator==(const MeshViewSnapshot& a, const MeshViewSnapshot& b) {
    // The pointers are compared, not the objects behind them: equal scenes held in two objects
    // count as different.
    return a.Scene == b.Scene && a.Camera == b.Camera && a.Pieces == b.Pieces && SameFloat(a.Explode, b.Explode) &&
           SameFloat(a.Transparency, b.Transparency);
}

std::string MeshViewSnapshot::ToString() const {
    std::ostringstream out;
    out << "MeshViewSnapshot { Scene = " << (Scene ? Scene->ToString() : std::string())
        << ", Camera = " << (Camera ? "Mesh3DCamera" : "") << ", Explode = " << Explode
        << ", Transparency = " << Transparency << ", Pieces = " << (Pieces ? "MeshPieces" : "") << " }";
    return out.str();
}

}  // namespace tessaly::exporting

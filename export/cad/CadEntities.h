#pragma once
// The entities a CAD document holds in model space. Every entity names its layer by index into
// the document's layer table and carries its own colour.
#include <cstdint>
#include <variant>
#include <vector>

#include "export/cad/CadColor.h"

namespace tessaly::exporting::cad {

struct CadPoint2 {
    double X = 0, Y = 0;
    friend bool operator==(const CadPoint2&, const CadPoint2&) = default;
};

struct CadPoint3 {
    double X = 0, Y = 0, Z = 0;
    friend bool operator==(const CadPoint3&, const CadPoint3&) = default;
};

struct CadLine {
    std::int32_t Layer = 0;
    CadColor Color;
    CadPoint3 Start, End;
};

// A solid fill bounded by closed polylines (no bulges) in the XY plane at an elevation.
struct CadHatch {
    std::int32_t Layer = 0;
    CadColor Color;
    std::vector<std::vector<CadPoint2>> Loops;  // each loop closed implicitly
    std::vector<CadPoint2> Seeds;
    double Elevation = 0;
};

// Four 1-based vertex numbers of a polyface face; D is 0 for a triangle. A negative number
// marks the edge that starts at that corner invisible.
struct CadPolyfaceFace {
    std::int16_t A = 0, B = 0, C = 0, D = 0;
    friend bool operator==(const CadPolyfaceFace&, const CadPolyfaceFace&) = default;
};

// A polyface mesh (a POLYLINE with the polyface flag). Face records hold 16-bit vertex
// numbers, so one mesh holds at most MaxVertices vertices and MaxFaces faces.
struct CadPolyfaceMesh {
    static constexpr std::int32_t MaxVertices = 32000;
    static constexpr std::int32_t MaxFaces = 32000;

    std::int32_t Layer = 0;
    CadColor Color;
    std::vector<CadPoint3> Vertices;
    std::vector<CadPolyfaceFace> Faces;
};

using CadEntity = std::variant<CadLine, CadHatch, CadPolyfaceMesh>;

}  // namespace tessaly::exporting::cad

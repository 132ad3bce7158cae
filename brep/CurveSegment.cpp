/*
 * Reverses a chain of curve segments and describes a single one as text.
 */
#include "brep/CurveSegment.h"

namespace tessaly::brep {

std::vector<CurveSegment> CurveSegment::Reverse(const std::vector<CurveSegment>& segments) {
    std::vector<CurveSegment> reversed;
    reversed.reserve(segments.size());
    // Order and ends flip together, so joined ends stay joined: {A, 0, 1}, {B, 2, 5} becomes {B,
    // 5, 2}, {A, 1, 0}.
    for (auto it = segments.rbegin(); it != segments.rend(); ++it) reversed.push_back({it->Curve, it->Last, it->First});
    return reversed;
}

std::string CurveSegment::ToString() const {
    std::string text = "CurveSegment { Curve = ";
    text += Curve ? Curve->TypeName() : "";
    text += ", First = " + detail::ShortestText(First) + ", Last = " + detail::ShortestText(Last);
    // Both end points evaluate the curve, so they are left out when it is null.
    if (Curve) text += ", StartPoint = " + StartPoint().ToString() + ", EndPoint = " + EndPoint().ToString();
    return text + " }";
}

}  // namespace tessaly::brep

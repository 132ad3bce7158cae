#include "brep/Vector3D.h"

namespace tessaly::brep {

std::string Vector3D::ToString() const {
    // Appended piece by piece: GCC 12 warns of an overlap that cannot happen in "(" + temporary.
    std::string text = "(";
    text.append(detail::FixedText(X)).append(", ").append(detail::FixedText(Y)).append(", ");
    text.append(detail::FixedText(Z)).append(")");
    return text;
}

}  // namespace tessaly::brep

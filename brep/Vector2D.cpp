#include "brep/Vector2D.h"

namespace tessaly::brep {

std::string Vector2D::ToString() const {
    // Appended piece by piece: GCC 12 warns of an overlap that cannot happen in "(" + temporary.
    std::string text = "(";
    text.append(detail::FixedText(X)).append(", ").append(detail::FixedText(Y)).append(")");
    return text;
}

}  // namespace tessaly::brep

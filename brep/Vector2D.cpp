#include "brep/Vector2D.h"

namespace tessaly::brep {

std::string Vector2D::ToString() const {
    return "(" + detail::FixedText(X) + ", " + detail::FixedText(Y) + ")";
}

}  // namespace tessaly::brep

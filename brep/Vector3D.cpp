#include "brep/Vector3D.h"

namespace tessaly::brep {

std::string Vector3D::ToString() const {
    return "(" + detail::FixedText(X) + ", " + detail::FixedText(Y) + ", " + detail::FixedText(Z) + ")";
}

}  // namespace tessaly::brep

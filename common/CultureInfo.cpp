#include "common/CultureInfo.h"

namespace tessaly::common {

const CultureInfo& CultureInfo::Invariant() {
    static const CultureInfo invariant{};
    return invariant;
}

}  // namespace tessaly::common

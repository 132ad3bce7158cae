/*
 * Turns a deadline callback into a TimeoutError; a null pointer and an empty function both mean no
 * deadline.
 */
#include "rar/crypto/ICryptKey.h"

#include "platform/Exceptions.h"

namespace tessaly::rar {

void ICryptKey::CheckDeadline(const std::function<bool()>* deadlinePassed) {
    if (deadlinePassed != nullptr && *deadlinePassed && (*deadlinePassed)()) {
        throw TimeoutError("The key derivation stopped at the load deadline.");
    }
}

}  // namespace tessaly::rar

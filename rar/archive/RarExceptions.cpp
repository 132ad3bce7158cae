/*
 * Recovers a wrapped failure's text by rethrowing it, because an exception_ptr cannot be inspected
 * in place.
 */
#include "rar/archive/RarExceptions.h"

namespace tessaly::rar {

std::string InvalidFormatException::InnerMessage() const {
    if (!inner_) return {};
    try {
        std::rethrow_exception(inner_);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return {};
    }
}

}  // namespace tessaly::rar

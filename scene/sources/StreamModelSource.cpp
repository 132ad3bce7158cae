/*
 * Checks name and factory once, so Open can call the factory directly.
 */
#include "scene/sources/StreamModelSource.h"

#include "platform/Exceptions.h"
#include "scene/detail/Text.h"

namespace tessaly::scene {

StreamModelSource::StreamModelSource(std::string name, OpenFunction open)
    : name_(std::move(name)), open_(std::move(open)) {
    // The members are tested because the parameters were moved from.
    if (detail::IsBlank(name_)) throw ArgumentError("The name must not be blank.", "name");
    if (!open_) throw ArgumentNullError("open");
}

}  // namespace tessaly::scene

/*
 * Decides from the ending of the name alone whether a reader claims a model.
 */
#include "scene/loading/IMeshFormat.h"

#include "scene/detail/Text.h"

namespace tessaly::scene {

bool IMeshFormat::CanLoad(std::string_view name) const {
    for (const auto& extension : Extensions())
        if (detail::EndsWithIgnoreCase(name, extension)) return true;
    return false;
}

}  // namespace tessaly::scene

/*
 * Formats a part's caption from its name, triangle count and box size; a blank name is replaced by
 * a number counted from one.
 */
#include "scene/model/MeshPart.h"

#include "common/Format.h"
#include "scene/detail/Text.h"

namespace tessaly::scene {

std::string MeshPart::Describe(std::int64_t partIndex, std::string_view format, std::string_view unnamedFormat,
                               const common::CultureInfo& culture) const {
    std::string name = detail::IsBlank(Name) ? common::FormatIn(culture, unnamedFormat, partIndex + 1) : Name;
    Vector3 size = Bounds.Size();
    return common::FormatIn(culture, format, name, TriangleCount, size.X, size.Y, size.Z);
}

}  // namespace tessaly::scene

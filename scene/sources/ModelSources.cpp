/*
 * Picks the source class from the extension of the file name: container extensions give an archive
 * source, every other non-blank path a file source.
 */
#include "scene/sources/ModelSources.h"

#include "platform/Exceptions.h"
#include "scene/detail/Text.h"
#include "scene/sources/ArchiveModelSource.h"
#include "scene/sources/FileModelSource.h"

namespace tessaly::scene {

namespace {
// The extension of the file name part, dot included; empty when none.
std::string_view Extension(std::string_view path) {
    // Cutting to the file name first keeps a folder's dot from counting, as in "v1.2/model".
    std::string_view name = detail::FileNamePart(path);
    auto dot = name.rfind('.');
    // The last dot decides: "a.b.zip" gives ".zip".
    return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}
}  // namespace

std::shared_ptr<IModelSource> ModelSources::ForPath(const std::string& filePath) {
    if (detail::IsBlank(filePath)) throw ArgumentError("The file path must not be blank.", "filePath");
    if (IsContainer(filePath)) return std::make_shared<ArchiveModelSource>(filePath);
    return std::make_shared<FileModelSource>(filePath);
}

bool ModelSources::IsContainer(std::string_view path) {
    auto ext = Extension(path);
    // Rar names count as containers too, so ForPath needs only this one test.
    return detail::EqualsIgnoreCase(ext, ".zip") || detail::EqualsIgnoreCase(ext, ".3dzip") || IsRarContainer(path);
}

bool ModelSources::IsRarContainer(std::string_view path) {
    auto ext = Extension(path);
    return detail::EqualsIgnoreCase(ext, ".rar") || detail::EqualsIgnoreCase(ext, ".3drar");
}

}  // namespace tessaly::scene

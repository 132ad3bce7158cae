/*
 * Files each path under its lower-cased last segment, and Find lower-cases the query the same way
 * before the lookup.
 */
#include "scene/sources/LinkedFileIndex.h"

#include "scene/detail/Text.h"

namespace tessaly::scene {

LinkedFileIndex::LinkedFileIndex(const std::vector<std::string>& paths) {
    for (const auto& path : paths) {
        // Trailing separators go first, so "Tex/Wood.PNG/" gets the key "wood.png".
        std::string_view name = path;
        while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.remove_suffix(1);
        name = detail::FileNamePart(name);
        if (name.empty()) continue;
        byName_[detail::ToLowerAscii(name)].push_back(path);
        ++count_;
    }
}

const std::vector<std::string>& LinkedFileIndex::Find(std::string_view fileName) const {
    // Static, so the reference returned for an unknown name stays valid after the call.
    static const std::vector<std::string> none;
    auto it = byName_.find(detail::ToLowerAscii(fileName));
    return it == byName_.end() ? none : it->second;
}

}  // namespace tessaly::scene

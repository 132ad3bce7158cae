/*
 * Keeps a scene's texts in a flat vector searched from the front; Set leaves at most one entry per
 * key, so TryGet can stop at the first match.
 */
#include "scene/model/SceneMetadata.h"

#include <algorithm>

#include "scene/detail/Text.h"

namespace tessaly::scene {

void SceneMetadata::Set(std::string_view key, std::string_view value) {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const Entry& e) { return detail::EqualsIgnoreCase(e.first, key); });
    if (detail::IsBlank(value)) {
        if (it != entries_.end()) entries_.erase(it);
        return;
    }
    // Replacing keeps the entry's place and the key's first spelling.
    if (it != entries_.end())
        it->second.assign(value);
    else
        entries_.emplace_back(std::string(key), std::string(value));
}

std::optional<std::string> SceneMetadata::TryGet(std::string_view key) const {
    for (const auto& e : entries_)
        if (detail::EqualsIgnoreCase(e.first, key)) return e.second;
    return std::nullopt;
}

}  // namespace tessaly::scene

#pragma once
// Case-insensitive key/value texts of a scene ("Title", "Generator", "Truncated", ...).
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaly::scene {

class SceneMetadata {
public:
    using Entry = std::pair<std::string, std::string>;

    // A blank value removes the key; any other inserts or replaces it (keys ignore ASCII case).
    void Set(std::string_view key, std::string_view value);
    std::optional<std::string> TryGet(std::string_view key) const;
    // Entries in insertion order.
    const std::vector<Entry>& Entries() const { return entries_; }
    std::size_t Count() const { return entries_.size(); }

private:
    std::vector<Entry> entries_;
};

}  // namespace tessaly::scene

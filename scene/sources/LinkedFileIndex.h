#pragma once
// File names under a folder, for finding files that a model refers to: file name (ignoring
// ASCII case) to the relative paths of every file with that name, in enumeration order.
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::scene {

class LinkedFileIndex {
public:
    // Each path is split at "/" and "\"; its last segment is its key. Paths without segments
    // are skipped.
    explicit LinkedFileIndex(const std::vector<std::string>& paths);

    // The relative paths of the files with this name; empty when none.
    const std::vector<std::string>& Find(std::string_view fileName) const;
    std::size_t Count() const { return count_; }

private:
    std::map<std::string, std::vector<std::string>> byName_;  // lower-cased name
    std::size_t count_ = 0;
};

}  // namespace tessaly::scene

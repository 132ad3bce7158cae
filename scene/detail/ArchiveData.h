#pragma once
// The shared state of an ArchiveModelSource and its entry sources.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "scene/sources/ArchiveReader.h"
#include "scene/sources/IModelSource.h"

namespace tessaly::scene::detail {

struct IndexedEntry {
    std::string Key;         // normalised path, as first indexed
    std::string StoredName;  // the name as stored in the archive (of the entry that won)
    std::int64_t Ordinal = 0;
    std::int64_t Size = 0;
};

struct ArchiveData {
    std::string Path;                            // empty when made from a stream
    std::optional<platform::SharedBytes> Bytes;  // private copy of a stream, or none
    std::string Name;
    bool IsRar = false;
    std::vector<IndexedEntry> Entries;                   // by depth, then key ignoring case
    std::unordered_map<std::string, std::size_t> ByKey;  // lower-cased key to Entries index
    std::vector<IndexedEntry> OverLimit;                 // files left out for their size, in archive order

    void Index();
    std::unique_ptr<IArchiveReader> OpenReader() const;
    std::unique_ptr<platform::Stream> OpenEntry(std::string_view key) const;
    const IndexedEntry* Find(std::string_view key) const;
};

}  // namespace tessaly::scene::detail

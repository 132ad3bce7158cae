#pragma once
// A zip or RAR container as a model source: its file entries are indexed once and listed as
// ArchiveEntrySource siblings, which extract their bytes into memory when opened.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "scene/sources/IModelSource.h"

namespace tessaly::scene {

namespace detail {
struct ArchiveData;
}

struct ArchiveEntrySize {
    std::string Key;
    std::int64_t Size = 0;
};

class ArchiveModelSource final : public IModelSource {
public:
    // The archive file at archivePath (kept as given); a path that names no file gives no
    // entries. A blank path is an argument error naming "archivePath".
    explicit ArchiveModelSource(const std::string& archivePath);
    // A private copy of the stream's bytes (at most Mesh3DLimits::MaximumArchiveEntryBytes),
    // indexed under name; the caller keeps its stream. A blank name is an argument error
    // naming "name".
    ArchiveModelSource(platform::Stream& stream, const std::string& name);
    ~ArchiveModelSource() override;

    std::string Name() const override;
    std::string Path() const override;
    // The container itself is not a model: an empty stream.
    std::unique_ptr<platform::Stream> Open() const override;
    // One entry source per indexed entry, by depth and then by path (ignoring case).
    std::vector<std::shared_ptr<IModelSource>> Siblings() const override;
    // "<Name>, <n> entries".
    std::string ToString() const override;

    std::size_t EntryCount() const;
    // Files that were not indexed because they are over Mesh3DLimits::MaximumArchiveEntryBytes
    // (the first 64), in archive order.
    std::vector<ArchiveEntrySize> EntriesOverLimit() const;
    bool IsRar() const;
    // The entry's bytes in memory, or null (traced and filed as an Error problem) when the key is
    // unknown or the entry cannot be expanded within the size limit; damaged data is filed as
    // "<key> in <archive> is damaged: <how>". A load deadline that passes while the entry is
    // expanded ends it with TimeoutError.
    std::unique_ptr<platform::Stream> OpenEntry(std::string_view key) const;

    // "\" to "/", empty and "." segments dropped, ".." drops the segment before it.
    static std::string Normalize(std::string_view path);
    // The number of "/" in a key.
    static int Depth(std::string_view key);

    // Entries beyond this many are not looked at (each costs a directory record of the file).
    static constexpr std::int64_t MaximumVisitedEntries = 100'000;

private:
    std::shared_ptr<detail::ArchiveData> data_;
};

// One file inside a container.
class ArchiveEntrySource final : public IModelSource {
public:
    ArchiveEntrySource(std::shared_ptr<const detail::ArchiveData> owner, std::string key);

    std::string Name() const override { return name_; }
    std::string Path() const override { return {}; }
    // The expanded entry, or an empty stream when it cannot be expanded.
    std::unique_ptr<platform::Stream> Open() const override;
    // The container's other entries, skipping every entry with this file name.
    std::vector<std::shared_ptr<IModelSource>> Siblings() const override;
    std::string ToString() const override { return key_; }
    const std::string& Key() const { return key_; }
    const std::string& Folder() const { return folder_; }

private:
    std::shared_ptr<const detail::ArchiveData> owner_;
    std::string key_;
    std::string folder_;
    std::string name_;
};

// The entries of a container that one reader claims.
struct ContainerFormatChoice {
    std::string ReaderName;
    std::vector<std::string> EntryNames;
    // "<reader>, <n> files".
    std::string ToString() const;
};

}  // namespace tessaly::scene

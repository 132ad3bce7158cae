/*
 * Lists the files inside a zip or RAR container and expands one into memory when it is opened.
 * Construction fills a shared ArchiveData with the path or bytes, the name and the container kind,
 * then indexes the directory into sorted entries and a lower-case key map. Entry sources hold that
 * same data plus a key, so opening one goes back through the map to the indexed ordinal and a
 * fresh reader. Archives that cannot be read are traced and leave the source with the entries
 * found so far, possibly none.
 */
#include "scene/sources/ArchiveModelSource.h"

#include <algorithm>
#include <filesystem>

#include "common/Format.h"
#include "platform/Exceptions.h"
#include "scene/detail/ArchiveData.h"
#include "scene/detail/Text.h"
#include "scene/loading/Mesh3DLimits.h"
#include "scene/loading/Mesh3DTrace.h"
#include "scene/sources/ModelSources.h"

namespace tessaly::scene {

namespace detail {

// A new reader per call, so the index pass and later openings share no read position. Bytes, when
// set, take precedence over Path.
std::unique_ptr<IArchiveReader> ArchiveData::OpenReader() const {
    // A RAR file is opened by path rather than as a stream, because its further volumes are found
    // by name next to it.
    if (IsRar && !Bytes) return OpenRarArchive(std::filesystem::path(Path));
    std::unique_ptr<platform::Stream> stream;
    if (Bytes)
        stream = std::make_unique<platform::MemoryStream>(*Bytes);
    else
        stream = platform::FileStream::OpenRead(Path);
    return IsRar ? OpenRarArchive(std::move(stream)) : OpenZipArchive(std::move(stream));
}

void ArchiveData::Index() {
    const std::int64_t limit = Mesh3DLimits::MaximumArchiveEntryBytes();
    // Built in locals and published to Entries after sorting; byKey maps a lower-case key to a
    // position in found.
    std::vector<IndexedEntry> found;
    std::unordered_map<std::string, std::size_t> byKey;
    try {
        auto reader = OpenReader();
        std::int64_t visited = 0;
        reader->ForEachEntry([&](std::int64_t ordinal, const ArchiveEntryInfo& info) {
            // Folders and skipped entries count too, so this bounds the walk through the directory
            // and not the number of files kept. The 100,000th entry is still handled; the next one
            // stops the visit.
            if (++visited > ArchiveModelSource::MaximumVisitedEntries) {
                Mesh3DTrace::Warning(common::Format("Stopped reading the archive '{0}' after {1:N0} entries", Name,
                                                    ArchiveModelSource::MaximumVisitedEntries),
                                     "Index");
                return false;
            }
            // Folders, nameless and empty entries, and entries over the size limit are left out.
            if (info.IsDirectory || info.Name.empty() || info.Size < 1) return true;
            // A name such as "a/.." passes the test above but normalises to nothing, so the key
            // needs its own check.
            std::string key = ArchiveModelSource::Normalize(info.Name);
            if (key.empty()) return true;
            if (info.Size > limit) {
                // Kept aside, so a load can name a model that is too big.
                if (OverLimit.size() < 64)
                    OverLimit.push_back(IndexedEntry{std::move(key), info.Name, ordinal, info.Size});
                return true;
            }
            // The position offered is the one the push_back below will fill. With "Tex/A.png"
            // followed by "tex/a.PNG", the second insert fails and the first entry takes over the
            // second's ordinal and size under the key "Tex/A.png".
            auto [it, added] = byKey.try_emplace(ToLowerAscii(key), found.size());
            if (added) {
                found.push_back(IndexedEntry{std::move(key), info.Name, ordinal, info.Size});
            } else {
                // A later entry with the same key wins; the key keeps its first spelling.
                auto& entry = found[it->second];
                entry.StoredName = info.Name;
                entry.Ordinal = ordinal;
                entry.Size = info.Size;
            }
            return true;
        });
    } catch (...) {
        // What was visited before the failure stays in found and is still indexed below.
        Mesh3DTrace::Failure("Cannot read the archive '" + Name + "': ", "Index");
    }
    // Shallow entries come first: "z.obj" (depth 0) sorts before "a/a.obj" (depth 1).
    std::stable_sort(found.begin(), found.end(), [](const IndexedEntry& a, const IndexedEntry& b) {
        int da = ArchiveModelSource::Depth(a.Key), db = ArchiveModelSource::Depth(b.Key);
        if (da != db) return da < db;
        return CompareIgnoreCase(a.Key, b.Key) < 0;
    });
    Entries = std::move(found);
    // Sorting moved the entries, so the positions in byKey no longer hold and the map is built
    // anew from the final order.
    ByKey.clear();
    for (std::size_t i = 0; i < Entries.size(); ++i) ByKey.emplace(ToLowerAscii(Entries[i].Key), i);
}

// Ignores ASCII case but does not normalise: a key with a backslash finds nothing, since indexed
// keys are joined with "/". The pointer goes into Entries and lasts only while that vector is
// unchanged.
const IndexedEntry* ArchiveData::Find(std::string_view key) const {
    auto it = ByKey.find(ToLowerAscii(key));
    return it == ByKey.end() ? nullptr : &Entries[it->second];
}

std::unique_ptr<platform::Stream> ArchiveData::OpenEntry(std::string_view key) const {
    const IndexedEntry* entry = Find(key);
    if (!entry) return nullptr;
    try {
        auto reader = OpenReader();
        // The ordinal that was indexed, so a repeated name cannot slip another entry past the
        // size check; its real bytes are bounded again, whatever size it declares, and go
        // straight into storage of that size.
        auto stream = reader->OpenEntry(entry->Ordinal);
        // The entry is read in full here, so the returned stream does not need the reader, which
        // ends with this block.
        return std::make_unique<platform::MemoryStream>(
            ReadAllBytesBounded(*stream, Mesh3DLimits::MaximumArchiveEntryBytes(), entry->Key, entry->Size));
    } catch (const TimeoutError&) {
        throw;  // the load stops here; its caller tells why
    } catch (const DamagedEntryError&) {
        Mesh3DTrace::Failure(entry->Key + " in " + Name + " is damaged: ", "OpenEntry");
        // Damage gets its own message but the same result as other failures: null, which
        // ArchiveEntrySource::Open turns into an empty stream.
        return nullptr;
    } catch (...) {
        Mesh3DTrace::Failure("Cannot expand '" + std::string(key) + "' from the archive '" + Name + "': ", "OpenEntry");
        return nullptr;
    }
}

}  // namespace detail

ArchiveModelSource::ArchiveModelSource(const std::string& archivePath)
    : data_(std::make_shared<detail::ArchiveData>()) {
    if (detail::IsBlank(archivePath)) throw ArgumentError("The archive path must not be blank.", "archivePath");
    // Path, Name and IsRar must be set before Index, which opens the reader from them and names
    // the archive in its messages.
    data_->Path = archivePath;
    data_->Name = std::string(detail::FileNamePart(archivePath));
    data_->IsRar = ModelSources::IsRarContainer(archivePath);
    // Something that is there but no file (a named pipe, a folder) is indexed too, so that its
    // failure says what it is.
    std::error_code ec;
    // symlink_status looks at the link itself, so a link to a missing target is indexed and its
    // failure traced, while a path with nothing there quietly gives no entries.
    if (std::filesystem::exists(std::filesystem::symlink_status(archivePath, ec))) data_->Index();
}

ArchiveModelSource::ArchiveModelSource(platform::Stream& stream, const std::string& name)
    : data_(std::make_shared<detail::ArchiveData>()) {
    if (detail::IsBlank(name)) throw ArgumentError("The name must not be blank.", "name");
    data_->Name = std::string(detail::FileNamePart(name));
    data_->IsRar = ModelSources::IsRarContainer(name);
    try {
        // Reads from the stream's current position. Bytes has to be in place before Index, because
        // Path stays empty here and OpenReader would otherwise try to open it.
        data_->Bytes = ReadAllBytesBounded(stream, Mesh3DLimits::MaximumArchiveEntryBytes(), data_->Name);
    } catch (...) {
        Mesh3DTrace::Failure("Cannot read the archive '" + data_->Name + "': ", "Index");
        return;
    }
    data_->Index();
}

ArchiveModelSource::~ArchiveModelSource() = default;

std::string ArchiveModelSource::Name() const {
    return data_->Name;
}
std::string ArchiveModelSource::Path() const {
    return data_->Path;
}
std::unique_ptr<platform::Stream> ArchiveModelSource::Open() const {
    return std::make_unique<platform::MemoryStream>();
}
std::size_t ArchiveModelSource::EntryCount() const {
    return data_->Entries.size();
}

// Keys are normalised but not merged as in the index, so a path stored twice over the limit is
// listed twice.
std::vector<ArchiveEntrySize> ArchiveModelSource::EntriesOverLimit() const {
    std::vector<ArchiveEntrySize> list;
    for (const auto& entry : data_->OverLimit) list.push_back({entry.Key, entry.Size});
    return list;
}
bool ArchiveModelSource::IsRar() const {
    return data_->IsRar;
}

std::vector<std::shared_ptr<IModelSource>> ArchiveModelSource::Siblings() const {
    std::vector<std::shared_ptr<IModelSource>> list;
    list.reserve(data_->Entries.size());
    // Each source shares ownership of the data, so it can still be opened after this object is
    // gone.
    for (const auto& entry : data_->Entries) list.push_back(std::make_shared<ArchiveEntrySource>(data_, entry.Key));
    return list;
}

std::string ArchiveModelSource::ToString() const {
    return common::Format("{0}, {1} entries", data_->Name, static_cast<std::int64_t>(data_->Entries.size()));
}

std::unique_ptr<platform::Stream> ArchiveModelSource::OpenEntry(std::string_view key) const {
    return data_->OpenEntry(key);
}

// Splits at either slash and keeps a stack of segments: "a\b/../c.obj" pushes a and b, drops b at
// "..", and gives "a/c.obj".
std::string ArchiveModelSource::Normalize(std::string_view path) {
    std::vector<std::string_view> kept;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view segment = path.substr(start, end - start);
        if (segment == "..") {
            // A ".." with nothing before it is dropped, so a key cannot climb above the archive
            // root: "../../x.obj" becomes "x.obj".
            if (!kept.empty()) kept.pop_back();
        } else if (!segment.empty() && segment != ".") {
            kept.push_back(segment);
        }
        start = end + 1;
    }
    std::string key;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i) key += '/';
        key.append(kept[i]);
    }
    return key;
}

// Expects a normalised key: "a/b/c.obj" gives 2, a top-level file 0.
int ArchiveModelSource::Depth(std::string_view key) {
    return static_cast<int>(std::count(key.begin(), key.end(), '/'));
}

ArchiveEntrySource::ArchiveEntrySource(std::shared_ptr<const detail::ArchiveData> owner, std::string key)
    : owner_(std::move(owner)), key_(std::move(key)) {
    // Reads key_, as the parameter has been moved from. "parts/gear/a.obj" splits into the folder
    // "parts/gear" and the name "a.obj"; without a slash the folder is empty.
    auto slash = key_.rfind('/');
    folder_ = slash == std::string::npos || slash == 0 ? std::string() : key_.substr(0, slash);
    name_ = slash == std::string::npos ? key_ : key_.substr(slash + 1);
}

std::unique_ptr<platform::Stream> ArchiveEntrySource::Open() const {
    // A TimeoutError passes through, so an expired load is not mistaken for an empty entry.
    auto stream = owner_->OpenEntry(key_);
    if (!stream) return std::make_unique<platform::MemoryStream>();
    return stream;
}

std::vector<std::shared_ptr<IModelSource>> ArchiveEntrySource::Siblings() const {
    std::vector<std::shared_ptr<IModelSource>> list;
    for (const auto& entry : owner_->Entries) {
        auto source = std::make_shared<ArchiveEntrySource>(owner_, entry.Key);
        // Compares file names without folders, so for "a/x.mtl" the entry "b/X.mtl" is left out as
        // well as the entry itself.
        if (!detail::EqualsIgnoreCase(source->Name(), name_)) list.push_back(std::move(source));
    }
    return list;
}

std::string ContainerFormatChoice::ToString() const {
    return common::Format("{0}, {1} files", ReaderName, static_cast<std::int64_t>(EntryNames.size()));
}

}  // namespace tessaly::scene

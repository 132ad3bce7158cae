/*
 * Serves a model from a file on disk and finds the files around it. The constructor splits the
 * absolute path into folder and file name, and the two searches start from that folder: Siblings
 * lists it afresh on each call, one level deep, while LinkedFiles walks the whole tree once and
 * keeps the result. An empty folder gives both nothing to search.
 */
#include "scene/sources/FileModelSource.h"

#include <filesystem>

#include "common/Format.h"
#include "platform/Exceptions.h"
#include "scene/detail/Text.h"
#include "scene/loading/Mesh3DLimits.h"
#include "scene/loading/Mesh3DTrace.h"

namespace fs = std::filesystem;

namespace tessaly::scene {

namespace {
// Goes by the leading dot of the last path component only; a file in a hidden folder is kept out
// because IndexFolder does not descend there.
bool IsHidden(const fs::path& p) {
    auto name = p.filename().string();
    return !name.empty() && name[0] == '.';
}

// Relative paths of the files under folder, stopping at the search limit.
std::vector<std::string> IndexFolder(const std::string& folder) {
    std::vector<std::string> paths;
    const auto limit = static_cast<std::size_t>(Mesh3DLimits::MaximumLinkedSearchFiles());
    try {
        std::error_code ec;
        fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
        // Thrown so that a folder that cannot be opened reaches the catch below, which traces it
        // and returns an empty list.
        if (ec) throw fs::filesystem_error("Cannot enumerate", folder, ec);
        for (; it != end; it.increment(ec)) {
            if (ec) throw fs::filesystem_error("Cannot enumerate", folder, ec);
            const auto& entry = *it;
            std::error_code statError;
            // Links are not followed (the iterator does not descend into linked folders).
            if (IsHidden(entry.path()) || entry.is_symlink(statError)) {
                // Skipping the entry alone would not be enough: the iterator would still enter a
                // hidden folder on its next step.
                if (entry.is_directory(statError)) it.disable_recursion_pending();
                continue;
            }
            if (!entry.is_regular_file(statError)) continue;
            // Tested before adding, so a folder with exactly the limit gives no warning; it takes
            // one more file.
            if (paths.size() >= limit) {
                Mesh3DTrace::Warning(common::Format("The search for linked files under '{0}' stopped after {1} files, "
                                                    "which is the linked file search limit.",
                                                    folder, static_cast<std::int64_t>(paths.size())),
                                     "IndexFolder");
                break;
            }
            // Stored relative to folder with "/" between the parts.
            paths.push_back(fs::relative(entry.path(), folder, statError).generic_string());
        }
    } catch (...) {
        // Paths gathered before the failure are still returned.
        Mesh3DTrace::Failure("Cannot search '" + folder + "' for linked files: ", "IndexFolder");
    }
    return paths;
}
}  // namespace

FileModelSource::FileModelSource(const std::string& filePath) {
    if (detail::IsBlank(filePath)) throw ArgumentError("The file path must not be blank.", "filePath");
    std::error_code ec;
    fs::path full = fs::absolute(filePath, ec);
    // When no absolute path can be formed, the path is used as given; a bare file name then leaves
    // folder_ empty.
    if (ec) full = filePath;
    fullPath_ = full.string();
    fileName_ = full.filename().string();
    folder_ = full.has_parent_path() ? full.parent_path().string() : std::string();
}

std::unique_ptr<platform::Stream> FileModelSource::Open() const {
    return platform::FileStream::OpenRead(fullPath_);
}

std::vector<std::shared_ptr<IModelSource>> FileModelSource::Siblings() const {
    std::vector<std::shared_ptr<IModelSource>> siblings;
    if (folder_.empty()) return siblings;
    std::error_code ec;
    // An error ends the listing without throwing, and the files found up to then are returned.
    for (fs::directory_iterator it(folder_, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code statError;
        // Follows links, so a link to a regular file counts as a sibling here, though IndexFolder
        // skips it.
        if (!it->is_regular_file(statError)) continue;
        // Linux names are case-sensitive: compare the path exactly.
        if (it->path().string() == fullPath_) continue;
        siblings.push_back(std::make_shared<FileModelSource>(it->path().string()));
    }
    return siblings;
}

const LinkedFileIndex& FileModelSource::LinkedFiles() const {
    // Concurrent first callers wait for one search. The reference lives as long as this source,
    // and files added to the folder later do not appear in it.
    std::call_once(indexOnce_,
                   [this] { index_.emplace(folder_.empty() ? std::vector<std::string>{} : IndexFolder(folder_)); });
    return *index_;
}

}  // namespace tessaly::scene

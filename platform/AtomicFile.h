#pragma once
// Replacing a file so that readers always meet either the old or the new complete content.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

namespace tessaly::platform {

// Writes `bytes` into `tempPath` (created or truncated, owner-only until renamed), flushes it
// to the disk, renames it over `path` and flushes the folder. The folder of `path` must exist.
// On failure the temporary file is removed and an IoError carries the errno's HRESULT; `path`
// keeps its old content. The new file keeps the permission bits of the file it replaces.
void ReplaceFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                           const std::filesystem::path& tempPath);
void ReplaceFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                           const std::filesystem::path& tempPath);

// The same without flushing to the disk, for files that may be lost and made again (caches whose
// readers check what they read): a crash may leave the old content, the new one, or an empty or
// cut file, never one of mixed content from two writers.
void ReplaceCacheFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                      const std::filesystem::path& tempPath);

// `path` with ".tmp" appended to its file name.
std::filesystem::path TempPathFor(const std::filesystem::path& path);

}  // namespace tessaly::platform

#pragma once
// The file side of the settings files: tolerant parsing, bounded reading, atomic replacing.
#include <cstddef>
#include <filesystem>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/PropertyValue.h"

namespace tessaly::common::detail {

// Settings files are small; a larger one is refused before it is read.
inline constexpr std::size_t MaximumSettingsBytes = 16 * 1024 * 1024;

struct ParsedSettings {
    // The whole document, or on a syntax error an object of the top-level members that were
    // complete before it; none when nothing could be read.
    std::optional<Json> Root;
    // The syntax error, empty when the text parsed.
    std::string Error;
};

// Parses JSON with comments allowed; nesting deeper than 256 levels is an error.
ParsedSettings ParseSettingsText(std::string_view text);

// Reads a stream to its end, refusing more than MaximumSettingsBytes.
std::string ReadAllBounded(std::istream& stream);

// Reads a file under the sharing-violation retry; none when the retries ran out.
std::optional<std::string> ReadSettingsFile(const std::filesystem::path& path);

// Replaces the file atomically through `<path>.tmp` under the sharing-violation retry; false
// when the file stayed in use for every attempt. Other failures throw.
bool ReplaceSettingsFile(const std::filesystem::path& path, const std::string& text);

// Keeps the bytes of a file that could not be read whole beside it as `<path>.bad`; false
// (nothing written) in a process that may not write the product's files.
bool KeepUnreadableCopy(const std::filesystem::path& path, const std::string& bytes);

// Indented with two spaces, UTF-8 (invalid sequences replaced).
std::string DumpSettings(const Json& root);

}  // namespace tessaly::common::detail

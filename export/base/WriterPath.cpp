/*
 * Rejects blank output paths and takes a title from a path, working on the path text alone.
 */
#include "export/base/WriterPath.h"

#include <filesystem>

#include "common/Utf8.h"
#include "platform/Exceptions.h"

namespace tessaly::exporting {

void RequireFilePath(std::string_view filePath) {
    std::size_t pos = 0;
    // An empty path skips the loop and so ends in the same error.
    while (pos < filePath.size())
        if (!common::utf8::IsWhiteSpace(common::utf8::Next(filePath, pos))) return;
    throw ArgumentError("The value cannot be an empty string or composed entirely of whitespace.", "filePath");
}

std::string FileTitle(std::string_view filePath) {
    return std::filesystem::path(filePath).stem().string();
}

}  // namespace tessaly::exporting

#pragma once
// Checks and names shared by the scene writers.
#include <string>
#include <string_view>

namespace tessaly::exporting {

// ArgumentError naming "filePath" when the path is empty or blank.
void RequireFilePath(std::string_view filePath);
// The file name without folder and its last extension ("a.b.step" gives "a.b").
std::string FileTitle(std::string_view filePath);

}  // namespace tessaly::exporting

#pragma once
// Document metadata handed to every writer. Absent fields are empty optionals, not empty texts:
// each writer decides what an absent field becomes.
#include <optional>
#include <string>

#include "common/DateTime.h"

namespace tessaly::exporting {

class MeshExportMetadata {
public:
    std::optional<std::string> Title;
    std::optional<std::string> Author;
    std::optional<std::string> Subject;
    std::optional<std::string> Keywords;
    std::optional<std::string> Creator;   // application that created the content
    std::optional<std::string> Producer;  // program that wrote the file
    std::optional<common::DateTime> Created;
    std::optional<common::DateTime> Modified;
};

}  // namespace tessaly::exporting

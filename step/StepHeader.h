#pragma once
// The fields of a Part 21 header section.
#include <optional>
#include <string>
#include <vector>

namespace tessaly::step {

struct StepHeader {
    std::vector<std::string> Descriptions;           // FILE_DESCRIPTION 0
    std::optional<std::string> ImplementationLevel;  // FILE_DESCRIPTION 1
    std::optional<std::string> Name;                 // FILE_NAME 0
    std::optional<std::string> TimeStamp;            // FILE_NAME 1
    std::vector<std::string> Authors;                // FILE_NAME 2
    std::vector<std::string> Organizations;          // FILE_NAME 3
    std::optional<std::string> PreprocessorVersion;  // FILE_NAME 4
    std::optional<std::string> OriginatingSystem;    // FILE_NAME 5
    std::optional<std::string> Authorization;        // FILE_NAME 6
    std::vector<std::string> Schemas;                // FILE_SCHEMA 0
};

}  // namespace tessaly::step

#pragma once
// Reads DXF files with ezdxf (Debian's python3-ezdxf) through tests/cad/tools/dxf_probe.py and
// hands back one JSON object per file. Tests skip when no Python with ezdxf is installed.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tessaly::exporting::cad::probe {

// A Python that imports ezdxf: Debian's own first (a user's Python may lack the module).
inline std::optional<std::string> EzdxfPython() {
    for (const char* candidate : {"/usr/bin/python3", "python3"}) {
        std::string command = std::string(candidate) + " -c 'import ezdxf' >/dev/null 2>&1";
        if (std::system(command.c_str()) == 0) return std::string(candidate);
    }
    return std::nullopt;
}

inline std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// One JSON object per path, in order; an empty list when the probe could not run.
inline std::vector<nlohmann::json> ProbeDxf(const std::string& python,
                                            const std::vector<std::filesystem::path>& paths) {
    std::string command = python + " " + ShellQuote(std::string(TESSALY_SOURCE_DIR) + "/tests/cad/tools/dxf_probe.py");
    for (const auto& path : paths) command += " " + ShellQuote(path.string());
    command += " 2>/dev/null";
    std::vector<nlohmann::json> results;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return results;
    std::string output;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    ::pclose(pipe);
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        if (end > start) results.push_back(nlohmann::json::parse(output.substr(start, end - start), nullptr, false));
        start = end + 1;
    }
    return results;
}

}  // namespace tessaly::exporting::cad::probe

#define TESSALY_REQUIRE_EZDXF(var)                                    \
    auto var##_opt = ::tessaly::exporting::cad::probe::EzdxfPython(); \
    if (!var##_opt) GTEST_SKIP() << "python3-ezdxf is not installed"; \
    const std::string var = *var##_opt

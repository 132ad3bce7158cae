#pragma once
// Reading the preview choices that the shell extension sends to the application as
// "/previewdefaults /<name>:<value> ...".
#include "common/CommandLine.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaly::common {

class PreviewDefaultsArguments {
public:
    static constexpr std::string_view Marker = "previewdefaults";

    // Each reader takes the named value, trimmed; absent, blank or unreadable gives none. A null
    // command line is an ArgumentNullError naming "commandLine".
    static bool IsPresent(const CommandLine* commandLine);
    // "true" or "false" in any letter case.
    static std::optional<bool> GetBoolean(const CommandLine* commandLine, std::string_view name);
    // A number with '.' as decimal point, an optional sign and exponent (no group separators).
    static std::optional<float> GetSingle(const CommandLine* commandLine, std::string_view name);
    // A member name of T ignoring case, or the number of a member.
    template <class T>
    static std::optional<T> GetEnum(const CommandLine* commandLine, std::string_view name,
                                    std::span<const std::pair<std::string_view, T>> members) {
        auto text = Value(commandLine, name);
        if (!text) return std::nullopt;
        std::vector<std::pair<std::string_view, long long>> numbered;
        for (const auto& [memberName, value] : members) numbered.emplace_back(memberName, static_cast<long long>(value));
        auto index = FindMember(*text, numbered);
        if (!index) return std::nullopt;
        return members[*index].second;
    }

private:
    static std::optional<std::string> Value(const CommandLine* commandLine, std::string_view name);
    static std::optional<std::size_t> FindMember(std::string_view text,
                                                 std::span<const std::pair<std::string_view, long long>> members);
};

}  // namespace tessaly::common

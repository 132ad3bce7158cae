#pragma once
// The argument list that hands the preview's choices to the application as its defaults:
// "/previewdefaults" followed by "/<name>:<value>" tokens. The shell extension builds one and
// passes the tokens as separate arguments of the started process, never as one command text; the
// application reads the values back from its command line.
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

    // Writing: the list starts with "/previewdefaults".
    PreviewDefaultsArguments() : tokens_{"/" + std::string(Marker)} {}

    // Appends "/<name>:<text>". An empty name or text: ArgumentError naming "name" or "value".
    void Add(std::string_view name, std::string_view text);
    void Add(std::string_view name, const char* text) { Add(name, std::string_view(text ? text : "")); }
    // "True" or "False".
    void Add(std::string_view name, bool value);
    // The shortest text that reads back to the same single-precision value ("0", "0.5", "0.62").
    void Add(std::string_view name, float value);

    const std::vector<std::string>& Tokens() const { return tokens_; }
    // The tokens joined by single blanks.
    std::string ToString() const;

    // Reading: each reader takes the named value, trimmed; absent, blank or unreadable gives none. A null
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
        for (const auto& [memberName, value] : members)
            numbered.emplace_back(memberName, static_cast<long long>(value));
        auto index = FindMember(*text, numbered);
        if (!index) return std::nullopt;
        return members[*index].second;
    }

private:
    static std::optional<std::string> Value(const CommandLine* commandLine, std::string_view name);
    static std::optional<std::size_t> FindMember(std::string_view text,
                                                 std::span<const std::pair<std::string_view, long long>> members);

    std::vector<std::string> tokens_;
};

}  // namespace tessaly::common

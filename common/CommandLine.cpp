/*
 * Sorts program arguments into named switches and positional texts, then answers queries about
 * them. FromArguments does all the parsing and fills both lists; the other members only read them.
 * Find is the shared lookup behind the switch queries. Positional texts keep their index in the
 * original argument list, so switches leave gaps in the numbering.
 */
#include "common/CommandLine.h"

#include "common/PreviewDefaultsArguments.h"
#include "common/Utf8.h"
#include "platform/AsciiText.h"

#include <array>
#include <filesystem>

namespace tessaly::common {

namespace {
bool ExistsOnDisk(const std::string& path) {
    std::error_code error;
    // The error_code overload reports failure instead of throwing; a path that cannot be checked
    // counts as absent.
    return std::filesystem::exists(path, error);
}
}  // namespace

std::span<const std::string_view> CommandLine::ApplicationSwitches() {
    // Static storage keeps the returned span valid after the call. The size must match the list,
    // since missing entries would become empty names.
    static constexpr std::array<std::string_view, 13> names{"hdl",
                                                            "drp",
                                                            "batch",
                                                            "view",
                                                            PreviewDefaultsArguments::Marker,
                                                            "previewwireframe",
                                                            "previewannotations",
                                                            "previewgroundshadow",
                                                            "previewmatte",
                                                            "previeworientationcube",
                                                            "previewhoverhighlight",
                                                            "previewtransparency",
                                                            "previewpartcolors"};
    return names;
}

CommandLine CommandLine::FromArguments(std::span<const std::string> arguments,
                                       std::span<const std::string_view> switchNames, const FileExists& fileExists) {
    CommandLine line;
    bool pathsOnly = false;
    for (std::size_t position = 0; position < arguments.size(); ++position) {
        std::string_view text = utf8::TrimWhiteSpace(arguments[position]);
        if (text.empty()) continue;
        // Only the first "--" is dropped; a later one is kept as a positional text.
        if (!pathsOnly && text == "--") {
            pathsOnly = true;
            continue;
        }
        // An existing file wins over a switch of the same spelling, since paths can begin with "/"
        // too. An empty fileExists falls back to the disk.
        if (!pathsOnly && (text[0] == '/' || text[0] == '-') &&
            !(fileExists ? fileExists(std::string(text)) : ExistsOnDisk(std::string(text)))) {
            std::string_view rest = text.substr(1);
            // Only the first colon splits, so "/batch:C:\jobs" gives the value "C:\jobs".
            auto colon = rest.find(':');
            std::string_view name = utf8::TrimWhiteSpace(rest.substr(0, colon));
            bool known = false;
            for (std::string_view candidate : switchNames)
                known = known || platform::ascii::EqualsIgnoreCase(candidate, name);
            if (known) {
                std::optional<std::string> value;
                if (colon != std::string_view::npos) value = std::string(utf8::TrimWhiteSpace(rest.substr(colon + 1)));
                // A repeated switch replaces the earlier value, even with none: "/view:a /view"
                // leaves view without a value. The cast is allowed because line is a non-const
                // local.
                if (auto* existing = const_cast<Named*>(line.Find(name))) {
                    existing->Value = std::move(value);
                } else {
                    line.named_.push_back(Named{std::string(name), std::move(value)});
                }
                continue;
            }
        }
        // Unknown switches land here as well, including "--view", whose name would be "-view".
        line.positional_.emplace_back(position, std::string(text));
    }
    return line;
}

const CommandLine::Named* CommandLine::Find(std::string_view name) const {
    for (const Named& entry : named_) {
        if (platform::ascii::EqualsIgnoreCase(entry.Name, name)) return &entry;
    }
    return nullptr;
}

bool CommandLine::HasArgument(std::string_view name) const {
    return Find(name) != nullptr;
}

std::optional<std::string> CommandLine::GetValue(std::string_view name) const {
    const Named* entry = Find(name);
    // None means either an absent switch or one without a colon; HasArgument tells them apart.
    // "/batch:" gives an empty text instead.
    return entry ? entry->Value : std::nullopt;
}

std::optional<std::string> CommandLine::GetNullifiedValue(std::string_view name) const {
    auto value = GetValue(name);
    if (!value || utf8::TrimWhiteSpace(*value).empty()) return std::nullopt;
    return std::string(utf8::TrimWhiteSpace(*value));
}

// For "/view a.stl" with view known, position 1 gives "a.stl" and position 0 gives none.
std::optional<std::string> CommandLine::Positional(std::size_t position) const {
    for (const auto& [at, text] : positional_) {
        if (at == position) return text;
    }
    return std::nullopt;
}

std::vector<std::string> CommandLine::Positionals() const {
    std::vector<std::string> result;
    for (const auto& entry : positional_) result.push_back(entry.second);
    return result;
}

}  // namespace tessaly::common

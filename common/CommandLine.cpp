#include "common/CommandLine.h"

#include "common/PreviewDefaultsArguments.h"

#include <array>
#include <filesystem>

namespace tessaly::common {

namespace {
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
        char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] + 32) : b[i];
        if (x != y) return false;
    }
    return true;
}

std::string_view Trim(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n\v\f";
    auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

bool ExistsOnDisk(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}
}  // namespace

std::span<const std::string_view> CommandLine::ApplicationSwitches() {
    static constexpr std::array<std::string_view, 12> names{
        "hdl", "drp", "batch", PreviewDefaultsArguments::Marker,
        "previewwireframe", "previewannotations", "previewgroundshadow", "previewmatte",
        "previeworientationcube", "previewhoverhighlight", "previewtransparency", "previewpartcolors"};
    return names;
}

CommandLine CommandLine::FromArguments(std::span<const std::string> arguments,
                                       std::span<const std::string_view> switchNames, const FileExists& fileExists) {
    CommandLine line;
    bool pathsOnly = false;
    for (std::size_t position = 0; position < arguments.size(); ++position) {
        std::string_view text = Trim(arguments[position]);
        if (text.empty()) continue;
        if (!pathsOnly && text == "--") {
            pathsOnly = true;
            continue;
        }
        if (!pathsOnly && (text[0] == '/' || text[0] == '-') &&
            !(fileExists ? fileExists(std::string(text)) : ExistsOnDisk(std::string(text)))) {
            std::string_view rest = text.substr(1);
            auto colon = rest.find(':');
            std::string_view name = Trim(rest.substr(0, colon));
            bool known = false;
            for (std::string_view candidate : switchNames) known = known || EqualsIgnoringAsciiCase(candidate, name);
            if (known) {
                std::optional<std::string> value;
                if (colon != std::string_view::npos) value = std::string(Trim(rest.substr(colon + 1)));
                if (auto* existing = const_cast<Named*>(line.Find(name))) {
                    existing->Value = std::move(value);
                } else {
                    line.named_.push_back(Named{std::string(name), std::move(value)});
                }
                continue;
            }
        }
        line.positional_.emplace_back(position, std::string(text));
    }
    return line;
}

const CommandLine::Named* CommandLine::Find(std::string_view name) const {
    for (const Named& entry : named_) {
        if (EqualsIgnoringAsciiCase(entry.Name, name)) return &entry;
    }
    return nullptr;
}

bool CommandLine::HasArgument(std::string_view name) const { return Find(name) != nullptr; }

std::optional<std::string> CommandLine::GetValue(std::string_view name) const {
    const Named* entry = Find(name);
    return entry ? entry->Value : std::nullopt;
}

std::optional<std::string> CommandLine::GetNullifiedValue(std::string_view name) const {
    auto value = GetValue(name);
    if (!value || Trim(*value).empty()) return std::nullopt;
    return std::string(Trim(*value));
}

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

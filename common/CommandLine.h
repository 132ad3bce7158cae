#pragma once
// The application's parsed command line: named switches and positional arguments (paths).
//
// A switch is "/name", "/name:value", "-name" or "-name:value" whose name is one the application
// knows; an absolute path also starts with "/", so any other such argument, an argument that names
// an existing file, and every argument after "--" are positional.
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::common {

class CommandLine {
public:
    using FileExists = std::function<bool(const std::string&)>;

    CommandLine() = default;

    // Reads the arguments after the program itself. Each is trimmed; blank ones are skipped but
    // keep their position. Switch names compare ignoring case; a later switch of the same name
    // replaces an earlier one. `fileExists` defaults to a look at the file system.
    static CommandLine FromArguments(std::span<const std::string> arguments,
                                     std::span<const std::string_view> switchNames, const FileExists& fileExists = {});
    static CommandLine FromArguments(std::span<const std::string> arguments,
                                     std::initializer_list<std::string_view> switchNames,
                                     const FileExists& fileExists = {}) {
        return FromArguments(arguments, std::span<const std::string_view>(switchNames.begin(), switchNames.size()),
                             fileExists);
    }

    // The switches of the application: "hdl", "drp", "batch", "view" and the preview-defaults names.
    static std::span<const std::string_view> ApplicationSwitches();

    bool HasArgument(std::string_view name) const;
    // The switch's value as given (trimmed); none when absent or given without a value.
    std::optional<std::string> GetValue(std::string_view name) const;
    // The value, none when absent or blank.
    std::optional<std::string> GetNullifiedValue(std::string_view name) const;
    // The positional argument at an argument position (counting every argument); none when that
    // position holds a switch, a blank or nothing.
    std::optional<std::string> Positional(std::size_t position) const;
    // The positional arguments in order.
    std::vector<std::string> Positionals() const;
    bool IsEmpty() const { return named_.empty() && positional_.empty(); }

private:
    struct Named {
        std::string Name;
        std::optional<std::string> Value;
    };
    const Named* Find(std::string_view name) const;

    std::vector<Named> named_;
    std::vector<std::pair<std::size_t, std::string>> positional_;
};

}  // namespace tessaly::common

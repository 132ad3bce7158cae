#pragma once
// One naming context of the export page: a file-name pattern of tokens ({name}, {view}, {size},
// {style}, {wireframe}, {format}, {folder}, {object}, {date}, {time}) with the values to put in,
// and the cleaning of the result into a usable file name.
#include <optional>
#include <string>
#include <string_view>

#include "common/DateTime.h"

namespace tessaly::exporting {

struct ExportName {
    std::string Pattern;
    std::string Name;
    std::string View;
    std::string Size;
    std::string Style;
    std::string Wireframe;
    std::string Format;
    std::string Folder;
    common::DateTime Time;

    // Whether the pattern holds "{object}" (any letter case).
    bool NamesObject() const;
    // The tokens replaced in table order, ignoring case; a value that looks like a later token is
    // replaced again by that token's step. The result is cleaned and may be empty.
    std::string Resolve(const std::optional<std::string>& objectName = std::nullopt) const;

    // Characters that file names may not hold become "_"; runs of "__", "--", "  ", "_-", "-_"
    // shrink to their first character (pair by pair, in that order); spaces, underscores and
    // hyphens are trimmed from both ends.
    static std::string Clean(std::string_view text);
    // Each occurrence of token (ASCII, any letter case) in text replaced by value.
    static std::string ReplaceIgnoringCase(std::string_view text, std::string_view token, std::string_view value);
    static bool ContainsIgnoringCase(std::string_view text, std::string_view token);
};

}  // namespace tessaly::exporting

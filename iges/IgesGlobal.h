#pragma once
// The Global section: the texts that name the file, the version, and the unit of its lengths.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "iges/IgesToken.h"
#include "scene/model/SceneEnums.h"

namespace tessaly::iges {

class IgesParameters;

class IgesGlobal {
public:
    IgesGlobal();
    IgesGlobal(char parameterDelimiter, char recordDelimiter, std::shared_ptr<const IgesParameters> tokens);

    char ParameterDelimiter() const noexcept { return parameterDelimiter_; }
    char RecordDelimiter() const noexcept { return recordDelimiter_; }

    // Global field n (3 and up); the empty token outside the list.
    IgesToken Field(int n) const;
    // The field's text trimmed, or none for a number, an empty field or a blank text.
    std::optional<std::string> Text(int n) const;
    // "5.3" for version flag 11 and the like; none for flags without a text.
    std::optional<std::string> Version() const;
    double MillimetresPerUnit() const;
    // The unit the file's lengths are written in, as the scene reports it.
    scene::SceneUnit SceneUnit() const;

    // Millimetres of a units flag (3: of the name); 1 for unknown flags.
    static double Unit(std::int32_t flag, const std::optional<std::string>& name);
    static double Named(const std::optional<std::string>& name);
    // The scene unit of a units flag and name; millimetres for units the scene has no name for.
    static scene::SceneUnit SceneUnitOf(std::int32_t flag, const std::optional<std::string>& name);

    // Parses the concatenated columns 1-72 of the "G" lines.
    static IgesGlobal Read(std::string_view text);

private:
    // A usable numeric field truncated to 32 bits, else the default.
    std::int32_t Flag(int n, std::int32_t defaultValue) const;

    char parameterDelimiter_ = ',';
    char recordDelimiter_ = ';';
    std::shared_ptr<const IgesParameters> tokens_;
};

}  // namespace tessaly::iges

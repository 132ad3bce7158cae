#pragma once
// The argument list that hands the preview's choices to the application as its defaults:
// "/previewdefaults" followed by "/<name>:<value>" tokens. The tokens travel as separate
// arguments of the started process, never as one command text.
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::shell {

class PreviewDefaultsArguments {
public:
    PreviewDefaultsArguments() : tokens_{"/previewdefaults"} {}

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

private:
    std::vector<std::string> tokens_;
};

}  // namespace tessaly::shell

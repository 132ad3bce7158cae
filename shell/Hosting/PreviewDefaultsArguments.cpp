/*
 * Collects the tokens in the order of the calls. The typed Add overloads turn their value into
 * text and end in the text overload, which does the checks.
 */
#include "shell/Hosting/PreviewDefaultsArguments.h"

#include "platform/Exceptions.h"

#include <charconv>

namespace tessaly::shell {

void PreviewDefaultsArguments::Add(std::string_view name, std::string_view text) {
    if (name.empty()) throw ArgumentError("The argument needs a name.", "name");
    if (text.empty()) throw ArgumentError("The argument needs a value.", "value");
    std::string token = "/";
    token.append(name).append(":").append(text);
    tokens_.push_back(std::move(token));
}

// This picks the const char* overload; without it the pointer would convert to bool and the method
// would call itself.
void PreviewDefaultsArguments::Add(std::string_view name, bool value) { Add(name, value ? "True" : "False"); }

void PreviewDefaultsArguments::Add(std::string_view name, float value) {
    char text[32];
    auto [end, error] = std::to_chars(text, text + sizeof text, value);
    if (error != std::errc()) throw ArgumentError("The number cannot be written.", "value");
    // to_chars writes no terminating null, so the length comes from end.
    Add(name, std::string_view(text, static_cast<std::size_t>(end - text)));
}

std::string PreviewDefaultsArguments::ToString() const {
    std::string text;
    for (const auto& token : tokens_) {
        if (!text.empty()) text += ' ';
        text += token;
    }
    return text;
}

}  // namespace tessaly::shell

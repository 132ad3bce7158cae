/*
 * Writes the state of a 3D view as one line of text and reads it back. ToText puts out the fields
 * as pairs, with enum values as names. FromText starts from the defaults, cuts the text into pairs
 * and replaces a field only when its value can be read, so the pairs may come in any order and the
 * last readable one of a repeated key wins. Bad input is not reported; it simply leaves fields as
 * they were.
 */
#include "app/Controls/MeshViewState.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

namespace tessaly::app {

namespace {

// The camera looks at most straight down or up.
constexpr float HalfTurn = 1.5707964f;
// In these three arrays an entry's index is the enum value it is cast to and from, so their order
// must follow the enums. An enum value without an entry would make ToText read past the end of the
// array.
constexpr const char* Layouts[] = {"Single", "Quad"};
constexpr const char* Modes[] = {"Shaded", "Wireframe", "Points"};
constexpr const char* Styles[] = {"Shaded", "Outline", "OutlineOverSurfaces"};

// std::to_chars gives the shortest text that reads back as the same float, with a point whatever
// the locale: 0.7f becomes "0.7". The buffer holds any float in this form.
std::string Number(float value) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

std::optional<float> ReadNumber(std::string_view text) {
    float value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must fill the whole text, so "1.5x" and an empty value are refused. The parser
    // does accept "inf" and "nan", which is why finiteness is tested separately.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// The match is exact, case included: "Quad" gives 1 while "quad" gives nothing.
template <std::size_t N>
std::optional<int> ReadName(std::string_view text, const char* const (&names)[N]) {
    for (std::size_t i = 0; i < N; ++i)
        if (text == names[i]) return static_cast<int>(i);
    return std::nullopt;
}

// Empty parts are kept, so "a,,b" gives three and an empty text gives one. The parts point into
// the caller's text and are valid only as long as it is.
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

}  // namespace

std::string MeshViewState::ToText() const {
    std::string text = "yaw=" + Number(Yaw) + ";pitch=" + Number(Pitch) + ";zoom=" + Number(Zoom) +
                       ";target=" + Number(Target.X) + "," + Number(Target.Y) + "," + Number(Target.Z) +
                       ";explode=" + Number(Explode) + ";transparency=" + Number(Transparency) +
                       ";layout=" + Layouts[static_cast<int>(Layout)] + ";mode=" + Modes[static_cast<int>(RenderMode)];
    // The style is left out when none is set, so reading the text back leaves it unset as well.
    if (DrawingStyle) text += std::string(";style=") + Styles[static_cast<int>(*DrawingStyle)];
    return text + ";grid=" + (Guides ? "1" : "0");
}

MeshViewState MeshViewState::FromText(std::string_view text) {
    MeshViewState state;
    // A command line is short; anything longer is not this form.
    if (text.size() > 1024) return state;
    for (std::string_view pair : Split(text, ';')) {
        const auto equals = pair.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view key = pair.substr(0, equals);
        const std::string_view value = pair.substr(equals + 1);
        if (key == "target") {
            const auto parts = Split(value, ',');
            if (parts.size() != 3) continue;
            const auto x = ReadNumber(parts[0]), y = ReadNumber(parts[1]), z = ReadNumber(parts[2]);
            // The target is taken whole or not at all; one bad coordinate keeps the previous
            // point.
            if (x && y && z) state.Target = {*x, *y, *z};
        } else if (key == "layout") {
            if (auto i = ReadName(value, Layouts)) state.Layout = static_cast<scene::MeshViewLayout>(*i);
        } else if (key == "mode") {
            if (auto i = ReadName(value, Modes)) state.RenderMode = static_cast<render::MeshRenderMode>(*i);
        } else if (key == "style") {
            if (auto i = ReadName(value, Styles)) state.DrawingStyle = static_cast<render::MeshDrawingStyle>(*i);
        } else if (key == "grid") {
            state.Guides = value == "1";
        } else if (auto number = ReadNumber(value)) {
            // Out-of-range numbers are pulled to the nearest limit, so a zoom of 500 becomes 100,
            // but a zoom of zero or less is ignored. Yaw is a turn without limits and is taken as
            // it is.
            if (key == "yaw")
                state.Yaw = *number;
            else if (key == "pitch")
                state.Pitch = std::clamp(*number, -HalfTurn, HalfTurn);
            else if (key == "zoom" && *number > 0)
                state.Zoom = std::clamp(*number, 0.1f, 100.0f);
            else if (key == "explode")
                state.Explode = std::clamp(*number, 0.0f, 1.0f);
            else if (key == "transparency")
                state.Transparency = std::clamp(*number, 0.0f, 1.0f);
        }
    }
    return state;
}

}  // namespace tessaly::app

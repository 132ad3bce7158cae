/*
 * Converts a window placement to a line of text and to and from its JSON object. Reading looks up
 * each outer member by name ignoring case, so the order in the file doesn't matter. A missing
 * member keeps its zero or false default, while a present one of the wrong kind throws. The
 * library hooks at the end pass straight to the two member functions.
 */
#include "common/WindowPosition.h"

#include <charconv>

#include "platform/AsciiText.h"

namespace tessaly::common {

namespace {

// to_chars ignores the locale and writes no terminator, hence the string built from two pointers.
// It gives the shortest text that reads back as the same float.
std::string FloatText(float value) {
    char buffer[32];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string(buffer, end);
}

// When names differ only in case, the first in the object's iteration order wins. The pointer is
// into `object` and must not outlive it.
const Json* FindIgnoringCase(const Json& object, std::string_view name) {
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (platform::ascii::EqualsIgnoreCase(it.key(), name)) return &*it;
    }
    return nullptr;
}

std::int32_t Int32(const Json& object, std::string_view name) {
    const Json* token = FindIgnoringCase(object, name);
    if (token == nullptr) return 0;
    auto value = detail::IntegerFrom<std::int32_t>(detail::ReadInteger(*token, "an integer"));
    if (!value) throw JsonReadError("The number is out of range.");
    return *value;
}

}  // namespace

std::string WindowPosition::ToString() const {
    return "Offset=(" + std::to_string(DipsOffsetX) + "x" + std::to_string(DipsOffsetY) + "), Size=(" +
           std::to_string(DipsWidth) + "x" + std::to_string(DipsHeight) +
           "), Maximized=" + (Maximized ? "True" : "False") + ", MonitorBounds=(" + FloatText(MonitorBounds.left) +
           ", " + FloatText(MonitorBounds.top) + ", " + FloatText(MonitorBounds.right) + ", " +
           FloatText(MonitorBounds.bottom) + ")";
}

Json WindowPosition::ToJson() const {
    Json json = Json::object();
    json["dipsOffsetX"] = DipsOffsetX;
    json["dipsOffsetY"] = DipsOffsetY;
    json["dipsWidth"] = DipsWidth;
    json["dipsHeight"] = DipsHeight;
    // The qualification is needed: inside this member, a plain ToJson would find only the member
    // function.
    json["monitorBounds"] = common::ToJson(PropertyValue(MonitorBounds));
    json["maximized"] = Maximized;
    return json;
}

WindowPosition WindowPosition::FromJson(const Json& token) {
    if (!token.is_object()) throw JsonReadError("Expected start of object for WindowPosition.");
    WindowPosition position;
    position.DipsOffsetX = Int32(token, "dipsOffsetX");
    position.DipsOffsetY = Int32(token, "dipsOffsetY");
    position.DipsWidth = Int32(token, "dipsWidth");
    position.DipsHeight = Int32(token, "dipsHeight");
    if (const Json* bounds = FindIgnoringCase(token, "monitorBounds"))
        position.MonitorBounds = detail::ReadRectF(*bounds);
    if (const Json* maximized = FindIgnoringCase(token, "maximized")) {
        if (!maximized->is_boolean()) throw JsonReadError("Expected a boolean.");
        position.Maximized = maximized->get<bool>();
    }
    return position;
}

void to_json(Json& json, const WindowPosition& position) {
    json = position.ToJson();
}

void from_json(const Json& json, WindowPosition& position) {
    // FromJson finishes before the assignment, so a throw leaves `position` as it was.
    position = WindowPosition::FromJson(json);
}

}  // namespace tessaly::common

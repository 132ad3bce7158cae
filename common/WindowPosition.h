#pragma once
// The saved placement of the main window, kept in the settings under "MainPosition".
#include <cstdint>
#include <string>

#include "common/PropertyValue.h"
#include "common/ValueTypes.h"

namespace tessaly::common {

struct WindowPosition {
    // Top-left corner relative to the monitor's work area, in device-independent pixels.
    std::int32_t DipsOffsetX = 0;
    std::int32_t DipsOffsetY = 0;
    std::int32_t DipsWidth = 0;
    std::int32_t DipsHeight = 0;
    // Full bounds of the window's monitor in physical pixels, to find the same monitor again.
    D2D_RECT_F MonitorBounds;
    bool Maximized = false;

    friend bool operator==(const WindowPosition&, const WindowPosition&) = default;

    // "Offset=(XxY), Size=(WxH), Maximized=True|False, MonitorBounds=(left, top, right, bottom)".
    std::string ToString() const;

    // The settings-file form: "dipsOffsetX", "dipsOffsetY", "dipsWidth", "dipsHeight",
    // "monitorBounds" {"left", "top", "right", "bottom"}, "maximized", in that order.
    Json ToJson() const;
    // Reads that form; outer member names match ignoring case, the bounds' names only exactly.
    // A member of the wrong JSON type (or a token that is not an object) throws JsonReadError.
    static WindowPosition FromJson(const Json& token);
};

// The JSON library's hooks, so that the settings bag can hold a position.
void to_json(Json& json, const WindowPosition& position);
void from_json(const Json& json, WindowPosition& position);

}  // namespace tessaly::common

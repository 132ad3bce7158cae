#pragma once
// Small enumerations of scenes, with their member names.
#include <cstdint>
#include <string_view>

namespace tessaly::scene {

enum class UpDirection : std::int32_t {
    Automatic = 0,
    PositiveZ = 1,
    NegativeZ = 2,
    PositiveY = 3,
    NegativeY = 4,
    PositiveX = 5,
    NegativeX = 6,
};

enum class UpAxis : std::int32_t { Unknown = 0, YUp = 1, ZUp = 2 };

enum class SceneUnit : std::int32_t {
    Unknown = 0,
    Micron = 1,
    Millimeter = 2,
    Centimeter = 3,
    Meter = 4,
    Inch = 5,
    Foot = 6,
};

// Member names (the property sheet shows them); empty for a value outside the enumeration.
std::string_view ToString(UpDirection value);
std::string_view ToString(UpAxis value);
std::string_view ToString(SceneUnit value);

// Millimetres per unit; 1 for Unknown.
double MillimetersPerUnit(SceneUnit unit);

}  // namespace tessaly::scene

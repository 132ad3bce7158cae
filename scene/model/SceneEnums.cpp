/*
 * Maps the scene enumerations to text and units to a millimetre factor, each by a plain switch
 * that shares no state. The name switches have no default label and drop through to an empty view,
 * so an integer cast to a value outside the enumeration still gets a defined result. The returned
 * views point at string literals, so they stay valid for the whole run and need no copy.
 */
#include "scene/model/SceneEnums.h"

namespace tessaly::scene {

std::string_view ToString(UpDirection value) {
    switch (value) {
        case UpDirection::Automatic:
            return "Automatic";
        case UpDirection::PositiveZ:
            return "PositiveZ";
        case UpDirection::NegativeZ:
            return "NegativeZ";
        case UpDirection::PositiveY:
            return "PositiveY";
        case UpDirection::NegativeY:
            return "NegativeY";
        case UpDirection::PositiveX:
            return "PositiveX";
        case UpDirection::NegativeX:
            return "NegativeX";
    }
    return {};
}

std::string_view ToString(UpAxis value) {
    switch (value) {
        case UpAxis::Unknown:
            return "Unknown";
        case UpAxis::YUp:
            return "YUp";
        case UpAxis::ZUp:
            return "ZUp";
    }
    return {};
}

std::string_view ToString(SceneUnit value) {
    switch (value) {
        case SceneUnit::Unknown:
            return "Unknown";
        case SceneUnit::Micron:
            return "Micron";
        case SceneUnit::Millimeter:
            return "Millimeter";
        case SceneUnit::Centimeter:
            return "Centimeter";
        case SceneUnit::Meter:
            return "Meter";
        case SceneUnit::Inch:
            return "Inch";
        case SceneUnit::Foot:
            return "Foot";
    }
    return {};
}

double MillimetersPerUnit(SceneUnit unit) {
    switch (unit) {
        case SceneUnit::Micron:
            return 0.001;
        case SceneUnit::Centimeter:
            return 10.0;
        case SceneUnit::Meter:
            return 1000.0;
        case SceneUnit::Inch:
            return 25.4;
        case SceneUnit::Foot:
            return 304.8;
        // Millimeter, Unknown and values outside the enumeration share the factor 1, so callers
        // can multiply without testing the unit: 2 Inch gives 50.8, 2 Unknown stays 2.
        default:
            return 1.0;
    }
}

}  // namespace tessaly::scene

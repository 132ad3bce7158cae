/*
 * Turns presentation styles into colours filed under the number of the item they style, and
 * collects the numbers of items declared invisible. The constructor reads both from the file, so
 * later lookups are plain map and set searches. Style values are resolved by StyleColor and
 * RecordColor, which call each other down the chain of records until a colour is met; they share a
 * cache of finished records and a set of records still being resolved. Curve colours are worked
 * out on request by a separate walk, which joins the same resolver once it reaches a CURVE_STYLE.
 */
#include "step/StepStyles.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace tessaly::step {

namespace {
// A colour channel in 0..1; none for NaN, so that a colour with a missing channel is no colour.
std::optional<float> Channel(double value) {
    // This test must come before the clamp: comparisons with NaN are false, so std::clamp would
    // hand the NaN through as a channel.
    if (std::isnan(value)) return std::nullopt;
    return static_cast<float>(std::clamp(value, 0.0, 1.0));
}
}  // namespace

StepStyles::StepStyles(StepFile& file) : file_(file) {
    ReadColors("STYLED_ITEM");
    // Read second on purpose: ReadColors assigns over what is there, so an overriding style
    // replaces the plain one of the same item.
    ReadColors("OVER_RIDING_STYLED_ITEM");
    ReadInvisibility();
}

brep::BrepColor StepStyles::ColorOf(std::int32_t number) const {
    const auto found = colors_.find(number);
    if (found == colors_.end()) return std::nullopt;
    return found->second;
}

bool StepStyles::IsStyleType(std::string_view name) {
    static constexpr std::array<std::string_view, 9> Types = {
        "PRESENTATION_STYLE_ASSIGNMENT",
        "PRESENTATION_STYLE_BY_CONTEXT",
        "SURFACE_STYLE_USAGE",
        "SURFACE_SIDE_STYLE",
        "SURFACE_STYLE_FILL_AREA",
        "FILL_AREA_STYLE",
        "FILL_AREA_STYLE_COLOUR",
        "SURFACE_STYLE_RENDERING",
        "SURFACE_STYLE_RENDERING_WITH_PROPERTIES",
    };
    return std::find(Types.begin(), Types.end(), name) != Types.end();
}

void StepStyles::ReadColors(std::string_view typeName) {
    for (const auto& record : file_.OfType(typeName)) {
        const StepEntityPart* part = record->Part(typeName);
        // Without a part of that name the first part is read instead.
        if (!part) part = &record->Parts.front();
        const StepValue& item = part->Item(2);
        // The colour is filed under the styled item's number, so an item that is not a reference
        // has nothing to file it under.
        if (item.Kind() != StepValueKind::Reference) continue;
        for (const StepValue& style : part->Item(1).List()) {
            if (const auto color = StyleColor(style, 0)) {
                // Within a record the first style that yields a colour wins; between records of
                // the same item the last one does. A record without any colour leaves an earlier
                // colour in place.
                colors_[item.Reference()] = *color;
                break;
            }
        }
    }
}

brep::BrepColor StepStyles::StyleColor(const StepValue& value, int depth) {
    // The depth grows by one for each list, typed value and record argument entered, which bounds
    // the recursion.
    if (depth > MaximumDepth) return std::nullopt;
    switch (value.Kind()) {
        case StepValueKind::List:
            for (const StepValue& element : value.List())
                if (auto color = StyleColor(element, depth + 1)) return color;
            return std::nullopt;
        case StepValueKind::Typed:
            return StyleColor(value.Typed()->Value, depth + 1);
        case StepValueKind::Reference: {
            const std::int32_t number = value.Reference();
            if (auto cached = styleCache_.find(number); cached != styleCache_.end()) return cached->second;
            const auto record = file_.Find(number);
            if (!record) return std::nullopt;
            // A chain that comes back to a record being resolved gives no colour.
            if (!inProgress_.insert(number).second) return std::nullopt;
            brep::BrepColor color = RecordColor(*record, depth);
            inProgress_.erase(number);
            // A result of no colour is kept too, so a style shared by many items is searched once.
            styleCache_.emplace(number, color);
            return color;
        }
        default:
            return std::nullopt;
    }
}

brep::BrepColor StepStyles::RecordColor(const StepEntity& record, int depth) {
    if (const StepEntityPart* rgb = record.Part("COLOUR_RGB")) {
        // A record of one part has the name as argument 0, as in COLOUR_RGB('',0.2,0.4,0.6), so
        // red is argument 1. In a complex record the name belongs to another part and red is
        // argument 0.
        const std::ptrdiff_t first = record.Parts.size() == 1 ? 1 : 0;
        const auto red = Channel(rgb->Item(first).Number());
        const auto green = Channel(rgb->Item(first + 1).Number());
        const auto blue = Channel(rgb->Item(first + 2).Number());
        if (!red || !green || !blue) return std::nullopt;
        return scene::Vector4{*red, *green, *blue, 1.0f};
    }
    if (record.Is("DRAUGHTING_PRE_DEFINED_COLOUR")) return PredefinedColor(record.Item(0).String());
    if (IsStyleType(record.Type())) {
        for (const StepValue& argument : record.Parts.front().Arguments) {
            const StepValueKind kind = argument.Kind();
            if (kind != StepValueKind::Reference && kind != StepValueKind::List && kind != StepValueKind::Typed)
                continue;
            if (auto color = StyleColor(argument, depth + 1)) return color;
        }
    }
    return std::nullopt;
}

brep::BrepColor StepStyles::PredefinedColor(std::optional<std::string_view> name) {
    if (!name) return std::nullopt;
    std::string lower(*name);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    struct Entry {
        std::string_view Name;
        float Red, Green, Blue;
    };
    static constexpr Entry Table[] = {
        {"red", 1, 0, 0},     {"green", 0, 1, 0}, {"blue", 0, 0, 1},  {"yellow", 1, 1, 0},
        {"magenta", 1, 0, 1}, {"cyan", 0, 1, 1},  {"black", 0, 0, 0}, {"white", 1, 1, 1},
    };
    for (const Entry& entry : Table)
        if (entry.Name == lower) return scene::Vector4{entry.Red, entry.Green, entry.Blue, 1.0f};
    return std::nullopt;
}

brep::BrepColor StepStyles::CurveColor(const StepValue& value, int depth) {
    // This walk keeps no set of visited records; the limit alone ends presentation styles that
    // refer back to themselves.
    if (depth > MaximumDepth) return std::nullopt;
    if (value.Kind() == StepValueKind::List) {
        for (const StepValue& element : value.List())
            if (auto color = CurveColor(element, depth + 1)) return color;
        return std::nullopt;
    }
    if (value.Kind() != StepValueKind::Reference) return std::nullopt;
    const auto record = file_.Find(value.Reference());
    if (!record) return std::nullopt;
    const std::string_view type = record->Type();
    // Argument 3 is the curve's colour. The depth starts again at 0, so the colour search has its
    // full allowance however deep the curve style lay.
    if (type == "CURVE_STYLE") return StyleColor(record->Item(3), 0);
    if (type == "PRESENTATION_STYLE_ASSIGNMENT" || type == "PRESENTATION_STYLE_BY_CONTEXT")
        return CurveColor(record->Item(0), depth + 1);
    return std::nullopt;
}

void StepStyles::ReadInvisibility() {
    for (const auto& record : file_.OfType("INVISIBILITY")) {
        for (const StepValue& element : record->Item(0).List()) {
            if (element.Kind() != StepValueKind::Reference) continue;
            const auto target = file_.Find(element.Reference());
            if (!target) continue;
            // Hiding a layer hides the items assigned to it, and hiding a styled item hides the
            // item it styles; the numbers stored are those of the items, not of the layer or the
            // style record. Other targets are passed over.
            if (target->Type() == "PRESENTATION_LAYER_ASSIGNMENT") {
                for (const StepValue& assigned : target->Item(2).List())
                    if (assigned.Kind() == StepValueKind::Reference) invisible_.insert(assigned.Reference());
            } else if (target->Is("STYLED_ITEM")) {
                const StepValue& item = target->Item(2);
                if (item.Kind() == StepValueKind::Reference) invisible_.insert(item.Reference());
            }
        }
    }
}

}  // namespace tessaly::step

/*
 * Keeps named values in one map that readers share and writers lock alone. A write updates the map
 * under the lock, copies the affected names and raises the notifications after the lock is
 * released. Reads hand out copies, so no caller holds a reference into the map.
 */
#include "common/PropertiesObject.h"

#include <mutex>

#include "common/Utf8.h"

namespace tessaly::common {

bool NameLessIgnoringCase::operator()(std::string_view a, std::string_view b) const noexcept {
    return platform::ascii::CompareIgnoreCase(a, b) < 0;
}

bool PropertiesObject::TryGetPropertyValue(std::string_view propertyName, PropertyValue& value) const {
    std::shared_lock lock(mutex_);
    auto it = properties_.find(propertyName);
    if (it == properties_.end()) return false;
    value = it->second;
    return true;
}

// Works on a copy, so the text conversion runs without the lock; the integer 5 gives "5".
std::optional<std::string> PropertiesObject::GetNullifiedValue(std::string_view propertyName) const {
    PropertyValue value;
    if (!TryGetPropertyValue(propertyName, value)) return std::nullopt;
    auto text = ToInvariantText(value);
    if (!text) return std::nullopt;
    std::string_view view = utf8::TrimWhiteSpace(*text);
    if (view.empty()) return std::nullopt;
    return std::string(view);
}

bool PropertiesObject::SetValue(PropertyValue value, std::string_view propertyName) {
    std::string name;
    {
        std::unique_lock lock(mutex_);
        auto it = properties_.find(propertyName);
        if (it != properties_.end()) {
            // The stored type counts too: replacing integer 1 with double 1.0 is a change.
            if (it->second == value) return false;
            it->second = std::move(value);
            // Handlers get the stored spelling: writing "WIDTH" over "Width" reports "Width".
            name = it->first;
        } else {
            name = std::string(propertyName);
            properties_.emplace(name, std::move(value));
        }
        hasChanged_.store(true);
    }
    // Called outside the lock because std::shared_mutex is not recursive; a handler that touches
    // this object would otherwise block on its own thread.
    OnPropertyChanged(name);
    return true;
}

bool PropertiesObject::RemoveProperty(std::string_view propertyName) {
    std::string name;
    {
        std::unique_lock lock(mutex_);
        auto it = properties_.find(propertyName);
        if (it == properties_.end()) return false;
        name = it->first;
        properties_.erase(it);
        hasChanged_.store(true);
    }
    OnPropertyChanged(name);
    return true;
}

PropertiesObject::Map PropertiesObject::Snapshot() const {
    std::shared_lock lock(mutex_);
    return properties_;
}

std::size_t PropertiesObject::Count() const {
    std::shared_lock lock(mutex_);
    return properties_.size();
}

void PropertiesObject::ReplaceAll(Map values) {
    std::vector<std::string> names;
    {
        std::unique_lock lock(mutex_);
        // After the swap `values` holds the old bag. Going from {A, B} to {B, C} reports B, C,
        // then A, and B is reported even if its value is the same. The dirty flag is left as it
        // was.
        std::swap(properties_, values);
        for (const auto& [name, value] : properties_) names.push_back(name);
        for (const auto& [name, value] : values) {
            if (!properties_.contains(name)) names.push_back(name);
        }
    }
    for (const std::string& name : names) OnPropertyChanged(name);
}

}  // namespace tessaly::common

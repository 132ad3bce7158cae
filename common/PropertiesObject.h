#pragma once
// A thread-safe bag of named values with a dirty flag and change notification. Names compare
// ordinally ignoring (ASCII) case; the first spelling stored is kept.
#include <atomic>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/NotifyPropertyChanged.h"
#include "common/PropertyValue.h"

namespace tessaly::common {

struct NameLessIgnoringCase {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept;
};

class IPropertiesObject {
public:
    virtual ~IPropertiesObject() = default;
    virtual void SetHasChanged(bool value) = 0;
};

class PropertiesObject : public NotifyPropertyChanged, public IPropertiesObject {
public:
    using Map = std::map<std::string, PropertyValue, NameLessIgnoringCase>;

    PropertiesObject() = default;

    bool HasChanged() const noexcept { return hasChanged_.load(); }
    void SetHasChanged(bool value) override { hasChanged_.store(value); }

    // The value converted to T, or `defaultValue` when absent or not convertible.
    template <class T>
    T GetPropertyValue(std::string_view propertyName, T defaultValue) const {
        PropertyValue value;
        if (!TryGetPropertyValue(propertyName, value)) return defaultValue;
        auto converted = FromPropertyValue<T>(value);
        return converted ? std::move(*converted) : std::move(defaultValue);
    }

    bool TryGetPropertyValue(std::string_view propertyName, PropertyValue& value) const;

    // The stored value as invariant text, trimmed; none when absent, null or blank.
    std::optional<std::string> GetNullifiedValue(std::string_view propertyName) const;

    // Adds or replaces the value; when it differs from the stored one, marks the object changed
    // and raises PropertyChanged on this thread. Returns whether it changed.
    template <class T>
    bool SetPropertyValue(const T& value, std::string_view propertyName) {
        return SetValue(ToPropertyValue(value), propertyName);
    }
    bool SetValue(PropertyValue value, std::string_view propertyName);

    // Removes a name; when it was present, marks the object changed and raises PropertyChanged.
    bool RemoveProperty(std::string_view propertyName);

    // A consistent copy of every stored value.
    Map Snapshot() const;
    std::size_t Count() const;

protected:
    // Replaces every value at once (readers see the old or the new bag, never a mix) and raises
    // PropertyChanged for every name now stored and every name that vanished.
    void ReplaceAll(Map values);

private:
    mutable std::shared_mutex mutex_;
    Map properties_;
    std::atomic<bool> hasChanged_{false};
};

}  // namespace tessaly::common

#pragma once
// How a settings type maps to JSON: its serialized members in declaration order, each with its
// name (PascalCase in code, camelCase in the file) and how it is read and written.
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/PropertyValue.h"

namespace tessaly::common {

// "MaximumHistoryEntries" -> "maximumHistoryEntries".
std::string ToCamelCase(std::string_view name);

template <class T>
class JsonContract {
public:
    struct Member {
        std::string Name;
        std::string JsonName;
        // Reads the member's token into the object; throws when the token does not fit.
        std::function<void(T&, const Json&)> Read;
        std::function<Json(const T&)> Write;
    };

    // A value of the object's property bag, stored under `name` and typed as V.
    template <class V>
    JsonContract& Property(std::string name) {
        std::string key = name;
        return Custom(
            std::move(name), [key](T& object, const Json& token) { object.SetValue(ReadJsonAs<V>(token), key); },
            [key](const T& object) {
                PropertyValue value;
                return object.TryGetPropertyValue(key, value) ? ToJson(value) : Json(nullptr);
            });
    }

    // A member with its own reading and writing (lists, nested records).
    JsonContract& Custom(std::string name, std::function<void(T&, const Json&)> read,
                         std::function<Json(const T&)> write) {
        std::string jsonName = ToCamelCase(name);
        members_.push_back(Member{std::move(name), std::move(jsonName), std::move(read), std::move(write)});
        return *this;
    }

    const std::vector<Member>& Members() const { return members_; }

    // The member whose name matches ignoring case, or null.
    const Member* Find(std::string_view name) const {
        for (const Member& member : members_) {
            if (platform::ascii::EqualsIgnoreCase(member.JsonName, name)) return &member;
        }
        return nullptr;
    }

private:
    std::vector<Member> members_;
};

}  // namespace tessaly::common

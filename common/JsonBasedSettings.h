#pragma once
// A properties object saved as a JSON file: loading that keeps what it can read, saving through
// a temporary file renamed over the real one, and saves debounced by a one-shot timer.
//
// T is the concrete settings class: default-constructible with its defaults, and with a
// `static const JsonContract<T>& Contract()`. A T whose destructor runs must call Dispose()
// first so that a pending debounced save is written while the whole object still exists.
#include <filesystem>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/Diagnostics.h"
#include "common/JsonContract.h"
#include "common/PropertiesObject.h"
#include "common/detail/SettingsFile.h"
#include "platform/Exceptions.h"
#include "platform/ThreadPool.h"

namespace tessaly::common {

template <class T>
class JsonBasedSettings : public PropertiesObject {
public:
    // The file this object is saved to; empty when unset. Never written into the JSON.
    std::filesystem::path FilePath;

    ~JsonBasedSettings() override { CancelPendingSave(); }

    // The names that Reset leaves alone.
    virtual std::vector<std::string> PropertiesKeptOnReset() const { return {}; }

    // Loads a file. A missing file gives the defaults. A file that cannot be opened is traced and
    // gives null (with `returnNullOnError`) or the defaults. A damaged file gives the members
    // that read correctly and is kept beside as `<path>.bad`.
    static std::unique_ptr<T> Deserialize(const std::filesystem::path& filePath, const JsonContract<T>* resolver,
                                          bool returnNullOnError) {
        if (filePath.empty()) throw ArgumentNullError("filePath");
        if (resolver == nullptr) throw ArgumentNullError("resolver");
        std::error_code error;
        if (!std::filesystem::is_regular_file(filePath, error)) return std::make_unique<T>();
        std::optional<std::string> text;
        try {
            text = detail::ReadSettingsFile(filePath);
        } catch (const std::exception& e) {
            TESSALY_TRACE_ERROR("Cannot read the settings file '" + filePath.string() + "': " + DescribeException(e));
            return returnNullOnError ? nullptr : std::make_unique<T>();
        }
        if (!text) return nullptr;  // still in use after every attempt
        bool damaged = false;
        auto result = FromText(*text, *resolver, returnNullOnError, damaged);
        if (damaged) {
            try {
                if (detail::KeepUnreadableCopy(filePath, *text)) {
                    TESSALY_TRACE_WARNING("The settings file '" + filePath.string() +
                                          "' could not be read whole; it is kept as '" + filePath.string() + ".bad'");
                }
            } catch (const std::exception& e) {
                TESSALY_TRACE_ERROR("Cannot keep a copy of the settings file '" + filePath.string() +
                                    "': " + DescribeException(e));
            }
        }
        return result;
    }

    static std::unique_ptr<T> Deserialize(std::istream& stream, const JsonContract<T>* resolver,
                                          bool returnNullOnError) {
        if (resolver == nullptr) throw ArgumentNullError("resolver");
        std::string text;
        try {
            text = detail::ReadAllBounded(stream);
        } catch (const std::exception& e) {
            TESSALY_TRACE_ERROR("Cannot read the settings: " + DescribeException(e));
            return returnNullOnError ? nullptr : std::make_unique<T>();
        }
        bool damaged = false;
        return FromText(text, *resolver, returnNullOnError, damaged);
    }

    // Writes the JSON when forced or changed, and clears the dirty flag; a failure leaves the
    // object dirty.
    void Serialize(std::ostream& stream, const JsonContract<T>* resolver, bool force) {
        if (resolver == nullptr) throw ArgumentNullError("resolver");
        if (!force && !HasChanged()) return;
        SetHasChanged(false);
        try {
            stream << detail::DumpSettings(ToJsonDocument(*resolver));
            stream.flush();
            if (!stream) throw IoError("Cannot write the settings stream.");
        } catch (...) {
            SetHasChanged(true);
            throw;
        }
    }

    // Saves to FilePath: at once (delay 0 or less; failures reach the caller), or once `delayMs`
    // after the last of a burst of calls (failures are traced).
    void Serialize(const JsonContract<T>* resolver, bool force, int delayMs) {
        if (resolver == nullptr) throw ArgumentNullError("resolver");
        if (FilePath.empty()) throw InvalidOperationError("Cannot serialize settings because FilePath is not set.");
        if (!force && !HasChanged()) return;
        if (delayMs <= 0) {
            WriteNow(*resolver, force);
            return;
        }
        std::lock_guard lock(timerMutex_);
        if (!timer_) timer_ = std::make_unique<platform::OneShotTimer>([this] { OnSaveTimer(); });
        if (!timer_->IsPending()) {
            timerResolver_ = resolver;
            timerForce_ = force;
        }
        timer_->Arm(std::chrono::milliseconds(delayMs));
    }

    // Back to the defaults, except the kept names; raises one change per removed or changed name.
    void Reset() {
        std::vector<std::string> kept = PropertiesKeptOnReset();
        auto isKept = [&](const std::string& name) {
            for (const std::string& k : kept) {
                if (platform::ascii::EqualsIgnoreCase(k, name)) return true;
            }
            return false;
        };
        T fresh;
        Map defaults = fresh.Snapshot();
        for (const auto& [name, value] : Snapshot()) {
            if (!isKept(name) && !defaults.contains(name)) RemoveProperty(name);
        }
        for (const auto& [name, value] : defaults) {
            if (!isKept(name)) SetValue(value, name);
        }
    }

    // Reads the file again and swaps its values in at once.
    bool Reload(const JsonContract<T>* resolver) {
        if (resolver == nullptr) throw ArgumentNullError("resolver");
        std::error_code error;
        if (FilePath.empty() || !std::filesystem::is_regular_file(FilePath, error)) return false;
        std::unique_ptr<T> fresh = Deserialize(FilePath, resolver, true);
        if (!fresh) {
            TESSALY_TRACE_WARNING("Cannot read '" + FilePath.string() + "' again");
            return false;
        }
        ReplaceAll(fresh->Snapshot());
        SetHasChanged(false);
        return true;
    }

    void CopyFrom(const T* other) {
        if (other == nullptr) throw ArgumentNullError("other");
        for (const auto& [name, value] : other->Snapshot()) SetValue(value, name);
    }

    // Writes a pending debounced save at once; failures are traced.
    void Dispose() {
        std::unique_ptr<platform::OneShotTimer> timer;
        {
            std::lock_guard lock(timerMutex_);
            timer = std::move(timer_);
        }
        if (!timer) return;
        bool pending = timer->Cancel();
        timer.reset();  // waits for a write that is running
        if (!pending) return;
        try {
            WriteNow(T::Contract(), false);
        } catch (const std::exception& e) {
            TESSALY_TRACE_ERROR("Error serializing instance settings to '" + FilePath.string() +
                                "': " + DescribeException(e));
        }
    }

protected:
    JsonBasedSettings() = default;

    // Drops a pending debounced save without writing it.
    void CancelPendingSave() {
        std::unique_ptr<platform::OneShotTimer> timer;
        {
            std::lock_guard lock(timerMutex_);
            timer = std::move(timer_);
        }
    }

private:
    static std::unique_ptr<T> FromText(const std::string& text, const JsonContract<T>& resolver, bool returnNullOnError,
                                       bool& damaged) {
        detail::ParsedSettings parsed = detail::ParseSettingsText(text);
        std::string problems = parsed.Error;
        damaged = !parsed.Error.empty();
        if (!parsed.Root) {
            TESSALY_TRACE_ERROR("Cannot read the settings: " + problems);
            return returnNullOnError ? nullptr : std::make_unique<T>();
        }
        const Json& root = *parsed.Root;
        if (root.is_null()) return nullptr;
        if (!root.is_object()) {
            damaged = true;
            TESSALY_TRACE_ERROR("Cannot read the settings: the JSON is not an object.");
            return returnNullOnError ? nullptr : std::make_unique<T>();
        }
        auto result = std::make_unique<T>();
        for (const auto& [name, token] : root.items()) {
            const auto* member = resolver.Find(name);
            if (member == nullptr) continue;
            try {
                member->Read(*result, token);
            } catch (const std::exception& e) {
                damaged = true;
                if (!problems.empty()) problems += "; ";
                problems += "'" + name + "': " + DescribeException(e);
            }
        }
        if (!problems.empty()) TESSALY_TRACE_ERROR("Cannot read the settings: " + problems);
        result->SetHasChanged(false);
        return result;
    }

    Json ToJsonDocument(const JsonContract<T>& resolver) const {
        const T& self = static_cast<const T&>(*this);
        Json root = Json::object();
        for (const auto& member : resolver.Members()) root[member.JsonName] = member.Write(self);
        return root;
    }

    void WriteNow(const JsonContract<T>& resolver, bool force) {
        std::lock_guard lock(writeMutex_);
        std::error_code error;
        std::filesystem::path folder = FilePath.parent_path();
        if (!folder.empty() && !std::filesystem::is_directory(folder, error)) {
            std::filesystem::create_directories(folder, error);
            if (error) throw IoError::FromErrno("Cannot create '" + folder.string() + "'", error.value());
        }
        if (!force && !HasChanged()) return;
        // Cleared first: a change made while the file is written marks the object dirty again.
        SetHasChanged(false);
        bool written = false;
        try {
            written = detail::ReplaceSettingsFile(FilePath, detail::DumpSettings(ToJsonDocument(resolver)));
        } catch (...) {
            SetHasChanged(true);
            throw;
        }
        if (!written) {
            SetHasChanged(true);
            TESSALY_TRACE_ERROR("Failed to save '" + FilePath.string() +
                                "': the file stayed in use; the next save retries");
        }
    }

    void OnSaveTimer() {
        const JsonContract<T>* resolver = nullptr;
        bool force = false;
        {
            std::lock_guard lock(timerMutex_);
            resolver = timerResolver_;
            force = timerForce_;
        }
        if (resolver == nullptr) return;
        try {
            WriteNow(*resolver, force);
        } catch (const std::exception& e) {
            TESSALY_TRACE_ERROR("Error serializing instance settings to '" + FilePath.string() +
                                "': " + DescribeException(e));
        }
    }

    std::mutex timerMutex_;
    std::unique_ptr<platform::OneShotTimer> timer_;
    const JsonContract<T>* timerResolver_ = nullptr;
    bool timerForce_ = false;
    std::mutex writeMutex_;
};

}  // namespace tessaly::common

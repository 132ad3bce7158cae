#pragma once
// What the settings tests share: the settings file as JSON, a listener that counts the refresh
// pulses, and dialogs that answer by themselves.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/Utilities/ContentDialog.h"
#include "common/JsonContract.h"

namespace tessaly::app::testing {

// settings.json of the configuration folder, read now; none while it is missing or unreadable.
std::optional<common::Json> ReadSettingsFile();
std::optional<common::Json> ReadJsonFile(const std::filesystem::path& path);
// Waits (processing events) until the settings file holds the value under the key.
bool WaitForSetting(const std::string& key, const common::Json& value,
                    std::chrono::milliseconds timeout = std::chrono::seconds(60));
// Writes the settings as they are now and waits until no save is pending.
void FlushSettings();

// Counts the pulses of the product's refresh event on a thread of its own, from the end of any
// pulse that an earlier save still had on its way.
class PulseListener {
public:
    PulseListener();
    ~PulseListener();
    // The moments at which pulses began.
    std::vector<std::chrono::steady_clock::time_point> Pulses();
    std::size_t Count() { return Pulses().size(); }

private:
    std::mutex mutex_;
    std::vector<std::chrono::steady_clock::time_point> pulses_;
    std::size_t ended_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Answers every dialog with the given result while it lives and records what was asked.
class DialogAnswer {
public:
    explicit DialogAnswer(ContentDialog::Result answer);
    ~DialogAnswer();
    std::vector<ContentDialog::Request> Asked() const;

private:
    mutable std::mutex mutex_;
    std::vector<ContentDialog::Request> asked_;
};

}  // namespace tessaly::app::testing

/*
 * Lets tests watch the settings from outside: they read the file from disk, record refresh pulses
 * with their arrival times, and answer dialogs without showing them. The pulse listener runs a
 * thread of its own, so its lists are guarded by a mutex.
 */
#include "SettingsTestSupport.h"

#include <fstream>
#include <sstream>

#include "AppTestSupport.h"
#include "common/PreviewRefreshSignal.h"
#include "common/ProductInfo.h"
#include "platform/NamedEvent.h"
#include "product/Settings.h"

namespace tessaly::app::testing {

// A missing file and one that does not parse both give no value, so a caller that polls simply
// tries again. Comments in the JSON are accepted.
std::optional<common::Json> ReadJsonFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::stringstream text;
    text << file.rdbuf();
    try {
        return common::Json::parse(text.str(), nullptr, true, true);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<common::Json> ReadSettingsFile() {
    return ReadJsonFile(product::Settings::DefaultFilePath());
}

bool WaitForSetting(const std::string& key, const common::Json& value, std::chrono::milliseconds timeout) {
    // Reads the file afresh on each try. A missing key never matches, even when null is expected.
    return WaitUntil(
        [&] {
            auto json = ReadSettingsFile();
            return json && json->contains(key) && (*json)[key] == value;
        },
        timeout);
}

void FlushSettings() {
    product::Settings::Current().Dispose();
    product::Settings::Current().Serialize(true, 0);
}

PulseListener::PulseListener() {
    auto event = platform::NamedEvent::CreateOrOpen(common::ProductInfo::Current()->PreviewRefreshEventName());
    thread_ = std::thread([this, event = std::shared_ptr<platform::NamedEvent>(std::move(event))] {
        while (!stop_) {
            // The short wait lets the thread notice stop_ within about 50 ms, which limits how
            // long the destructor blocks.
            if (!event->Wait(std::chrono::milliseconds(50))) continue;
            {
                std::lock_guard lock(mutex_);
                pulses_.push_back(std::chrono::steady_clock::now());
            }
            // One pulse stays set for a while; wait for its end.
            while (!stop_ && event->IsSet()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::lock_guard lock(mutex_);
            ++ended_;
        }
    });
    // A pulse still on its way from an earlier test's save would count here. One more save joins
    // it into one pulse, or comes after it; counting starts once that pulse has ended.
    const auto armed = std::chrono::steady_clock::now();
    common::PreviewRefreshSignal::SignalAfterSave();
    WaitUntil(
        [&] {
            std::lock_guard lock(mutex_);
            return !pulses_.empty() && pulses_.back() >= armed + common::PreviewRefreshSignal::SaveDelay &&
                   ended_ == pulses_.size();
        },
        std::chrono::seconds(60));
    std::lock_guard lock(mutex_);
    // Cleared only after the last pulse has ended; otherwise the thread would still raise ended_
    // for a pulse no longer in the list.
    pulses_.clear();
    ended_ = 0;
}

PulseListener::~PulseListener() {
    stop_ = true;
    thread_.join();
}

std::vector<std::chrono::steady_clock::time_point> PulseListener::Pulses() {
    std::lock_guard lock(mutex_);
    return pulses_;
}

DialogAnswer::DialogAnswer(ContentDialog::Result answer) {
    ContentDialog::SetPresenter([this, answer](const ContentDialog::Request& request) {
        std::lock_guard lock(mutex_);
        asked_.push_back(request);
        return answer;
    });
}

DialogAnswer::~DialogAnswer() {
    // The presenter holds a pointer to this object, so it must not outlive it.
    ContentDialog::SetPresenter({});
}

std::vector<ContentDialog::Request> DialogAnswer::Asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
}

}  // namespace tessaly::app::testing

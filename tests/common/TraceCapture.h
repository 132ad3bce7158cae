/*
 * Installs a callback as the Diagnostics sink that stores the text of lines under a mutex and
 * drops their levels, until destruction sets the sink to null.
 */
#pragma once
// Collects the trace lines written while it lives.
#include <mutex>
#include <string>
#include <vector>

#include "common/Diagnostics.h"

namespace tessaly::testing {

class TraceCapture {
public:
    TraceCapture() {
        common::Diagnostics::SetSink([this](common::TraceLevel, const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        });
    }
    ~TraceCapture() { common::Diagnostics::SetSink(nullptr); }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    // Returns a copy made under the lock, so the caller can walk it while other threads still
    // trace.
    std::vector<std::string> Lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // How many lines contain the text.
    int Count(const std::string& text) const {
        // A line adds 1 however often it holds the text.
        std::lock_guard lock(mutex_);
        int count = 0;
        for (const auto& line : lines_) count += line.find(text) != std::string::npos;
        return count;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace tessaly::testing

/*
 * Installs a callback as the Diagnostics sink and keeps what it receives, the level with the text
 * in entries and the text alone in lines, both under one mutex.
 */
#pragma once
// Collects the trace sink's lines for the life of a test.
#include "common/Diagnostics.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tessaly::testing {

struct SinkLines {
    std::mutex mutex;
    std::vector<std::pair<tessaly::common::TraceLevel, std::string>> entries;
    std::vector<std::string> lines;

    SinkLines() {
        tessaly::common::Diagnostics::SetSink([this](tessaly::common::TraceLevel level, const std::string& line) {
            std::lock_guard lock(mutex);
            entries.emplace_back(level, line);
            lines.push_back(line);
        });
    }
    // Sets the sink to null and does not put an earlier one back, so lifetimes must not overlap.
    // The callback holds this, which is why copying is deleted.
    ~SinkLines() { tessaly::common::Diagnostics::SetSink(nullptr); }
    SinkLines(const SinkLines&) = delete;
    SinkLines& operator=(const SinkLines&) = delete;

    bool Has(const std::string& part) {
        std::lock_guard lock(mutex);
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }
};

}  // namespace tessaly::testing

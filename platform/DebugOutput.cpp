/*
 * Writes debug lines to stderr when an environment variable is present, and numbers threads in the
 * order they first ask.
 */
#include "platform/DebugOutput.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace tessaly::platform {

void DebugOutput(std::string_view text) noexcept {
    // Looked up once, so later changes to the environment have no effect. Even an empty value
    // enables output.
    static const bool enabled = std::getenv("TESSALY_DEBUG_OUTPUT") != nullptr;
    if (!enabled) return;
    // The precision bounds the read, because a string_view need not end in a null.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
}

int CurrentThreadNumber() noexcept {
    static std::atomic<int> next{1};
    // Each thread draws its number once and keeps it; numbers of finished threads are not reused.
    thread_local const int number = next.fetch_add(1);
    return number;
}

}  // namespace tessaly::platform

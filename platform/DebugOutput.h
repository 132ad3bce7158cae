#pragma once
// The debugger output channel: stderr when TESSALY_DEBUG_OUTPUT is set, else silent.
#include <string_view>

namespace tessaly::platform {

void DebugOutput(std::string_view text) noexcept;

// The calling thread's small number: 1 for the first thread that asks, then 2, 3, ...
int CurrentThreadNumber() noexcept;

}  // namespace tessaly::platform

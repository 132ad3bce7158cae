#pragma once
// The pulse by which the application tells every process showing previews that the settings
// changed: the product's named refresh event is set and, 250 ms later, reset.
#include <chrono>

namespace tessaly::common {

class PreviewRefreshSignal {
public:
    static constexpr std::chrono::milliseconds PulseLength{250};
    static constexpr std::chrono::milliseconds SaveDelay{700};

    // One pulse; returns at once. Failures are traced, never thrown.
    static void Signal() noexcept;
    // A pulse 700 ms after the last call (one pulse for a burst of saves).
    static void SignalAfterSave() noexcept;
};

}  // namespace tessaly::common

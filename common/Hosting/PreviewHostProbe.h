#pragma once
// Creating the preview handler out of process: the preview host program, started with --probe,
// creates the registered preview handler class through the shell library's class factory, asks
// for the preview handler interface, releases it and answers with one line and its exit status.
// The application times that under a deadline of its own, so a host that hangs cannot hold up
// the diagnostics log.
#include "common/Diagnostics.h"
#include "platform/Exceptions.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly::common {

class PreviewHostProbe {
public:
    static constexpr std::string_view ProgramName = "tessaly-preview";
    static constexpr std::string_view Switch = "--probe";
    static constexpr std::chrono::milliseconds Deadline{30000};

    // No class registered; the host ended without an answer; the host did not answer in time
    // (the system's ERROR_TIMEOUT as an HRESULT).
    static constexpr HRESULT ClassNotRegistered = static_cast<HRESULT>(0x80040154u);
    static constexpr HRESULT HostFailed = static_cast<HRESULT>(0x80080005u);
    static constexpr HRESULT TimedOut = static_cast<HRESULT>(0x800705B4u);

    // The host's answer: "0x" and eight hexadecimal digits of the creation's result, a space,
    // and "object" or "none" for whether it gave an object.
    static std::string Answer(HRESULT result, bool object) {
        char text[32];
        std::snprintf(text, sizeof text, "0x%08X %s", static_cast<unsigned>(result), object ? "object" : "none");
        return text;
    }
    static std::optional<Diagnostics::PreviewHostProbeResult> ParseAnswer(std::string_view line);

    // Starts the host in its probe mode and reads its answer. A host that cannot be started gives
    // the start's code; one that ends without an answer or with a failing status after a
    // successful one, HostFailed; one still running at the deadline is ended and gives TimedOut.
    static Diagnostics::PreviewHostProbeResult Run(const std::filesystem::path& host,
                                                   std::chrono::milliseconds deadline = Deadline);
};

}  // namespace tessaly::common

/*
 * Runs the preview host as a child process and turns its output line and exit status into one
 * result. Reading and waiting share a single deadline.
 */
#include "common/Hosting/PreviewHostProbe.h"

#include "platform/ChildProcess.h"

#include <charconv>

namespace tessaly::common {

// "0x80040154 none" has its space at index 10; the eight digits before it give the code and "none"
// gives false. Fewer than eight valid digits, or any other last word, is no answer.
std::optional<Diagnostics::PreviewHostProbeResult> PreviewHostProbe::ParseAnswer(std::string_view line) {
    if (line.size() < 11 || !line.starts_with("0x") || line[10] != ' ') return std::nullopt;
    std::uint32_t code = 0;
    auto [end, error] = std::from_chars(line.data() + 2, line.data() + 10, code, 16);
    if (error != std::errc() || end != line.data() + 10) return std::nullopt;
    auto rest = line.substr(11);
    if (rest != "object" && rest != "none") return std::nullopt;
    return Diagnostics::PreviewHostProbeResult{static_cast<HRESULT>(code), rest == "object"};
}

Diagnostics::PreviewHostProbeResult PreviewHostProbe::Run(const std::filesystem::path& host,
                                                          std::chrono::milliseconds deadline) {
    using Clock = std::chrono::steady_clock;
    // A fixed end point rather than a timeout per call: if reading takes 12 of 30 seconds, Wait
    // gets 18.
    const auto end = Clock::now() + deadline;
    auto left = [&] {
        return std::max(std::chrono::milliseconds(0),
                        std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()));
    };
    platform::ChildProcess process = [&] {
        try {
            return platform::ChildProcess::Start(host, {std::string(Switch)}, true);
        } catch (const Exception& e) {
            throw Exception("The preview host '" + host.string() + "' cannot be started: " + e.Message(), e.HResult());
        }
    }();
    // Lines that are no answer (a library's own output) are passed over.
    std::optional<Diagnostics::PreviewHostProbeResult> answer;
    while (!answer) {
        auto line = process.ReadLine(left());
        if (!line) break;
        answer = ParseAnswer(*line);
    }
    auto status = process.Wait(left());
    // A host still running at the deadline counts as timed out even if it has already answered.
    if (!status) {
        process.Kill();
        return {TimedOut, false};
    }
    if (!answer) return {HostFailed, false};
    // A host that failed after answering success did not deliver what it answered.
    if (answer->HResult >= 0 && *status != 0) return {HostFailed, false};
    return *answer;
}

}  // namespace tessaly::common

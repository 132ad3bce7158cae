/*
 * Sends traces to the host's sink and to the process's diagnostics log, and holds the hooks the
 * shell integration fills. Write hands a trace to the sink first and then, unless it is Verbose,
 * to the log; Event, Failure and DeviceCreated go to the log alone. Log makes that log on demand
 * once the product identity is known, and then ties in the integration values and the preview host
 * probe. Sink, probe and values function are looked up in their slots at each call, so a later
 * setter takes effect on the next one.
 */
#include "common/Diagnostics.h"

#include "common/DiagnosticsLog.h"
#include "common/Hosting/PreviewHostProbe.h"
#include "common/ProductInfo.h"
#include "common/detail/Snapshot.h"
#include "platform/Clock.h"
#include "platform/Exceptions.h"

#include <atomic>
#include <memory>

namespace tessaly::common {

namespace {
// Seams are swapped as immutable snapshots so that traces need no lock.
template <typename F>
detail::Snapshot<F>& Slot() {
    // There is one slot per callable type F, so two hooks with the same signature would share a
    // slot and overwrite each other.
    static detail::Snapshot<F> slot;
    return slot;
}

using IntegrationFunction = std::function<std::vector<FormatArg>()>;
using ProbeFunction = std::function<Diagnostics::PreviewHostProbeResult()>;

std::string_view BaseNameWithoutExtension(std::string_view file) {
    // The folder goes first, so a dot in a folder name is not taken for the extension:
    // "v1.2/Makefile" gives "Makefile". Only the last dot counts: "a/Foo.g.cpp" gives "Foo.g".
    if (auto slash = file.find_last_of("/\\"); slash != std::string_view::npos) file.remove_prefix(slash + 1);
    if (auto dot = file.rfind('.'); dot != std::string_view::npos) file = file.substr(0, dot);
    return file;
}

// Log creation state: failed for good, in progress, product additions made.
std::atomic<bool> logFailed{false};
std::atomic<bool> logInProgress{false};
std::atomic<bool> logAdditionsMade{false};
}  // namespace

void Diagnostics::SetSink(SinkFunction sink) {
    Slot<SinkFunction>().StoreCallable(std::move(sink));
}

Diagnostics::SinkFunction Diagnostics::Sink() {
    auto sink = Slot<SinkFunction>().Load();
    return sink ? *sink : SinkFunction{};
}

void Diagnostics::Write(TraceLevel level, std::string_view text, std::string_view member,
                        std::string_view file) noexcept {
    // Sink and log have separate try blocks, so a sink that throws does not keep the trace from
    // the log.
    try {
        std::string_view name = BaseNameWithoutExtension(file);
        if (auto sink = Slot<SinkFunction>().Load()) {
            std::string line;
            // The 3 covers "::" and the blank: "src/Render.cpp", "Draw" and "lost" give
            // "Render::Draw lost".
            line.reserve(name.size() + member.size() + text.size() + 3);
            line.append(name).append("::").append(member).append(" ").append(text);
            (*sink)(level, line);
        }
    } catch (...) {
    }
    try {
        if (level == TraceLevel::Verbose) return;
        if (auto log = Log()) log->Site(Severity(level), BaseNameWithoutExtension(file), member, text);
    } catch (...) {
    }
}

DiagnosticsSeverity Diagnostics::Severity(TraceLevel level) noexcept {
    switch (level) {
        case TraceLevel::Warning:
            return DiagnosticsSeverity::Warning;
        case TraceLevel::Error:
        case TraceLevel::Critical:
            return DiagnosticsSeverity::Error;
        default:
            return DiagnosticsSeverity::Information;
    }
}

std::shared_ptr<DiagnosticsLog> Diagnostics::Log() {
    if (auto log = DiagnosticsLog::Instance()) return log;
    if (logFailed.load()) return nullptr;
    auto product = ProductInfo::TryCurrent();
    if (!product) return nullptr;
    // A trace raised while the log is being made (here or on another thread) gets no log.
    if (logInProgress.exchange(true)) return nullptr;
    // Declared only after the exchange has won, so a caller that was turned away above does not
    // clear the flag of the one still working.
    struct ClearInProgress {
        ~ClearInProgress() { logInProgress.store(false); }
    } clear;
    try {
        auto folder = std::filesystem::path(product->ConfigurationDirectoryPath()) / "Diagnostics";
        auto log = DiagnosticsLog::Configure(folder.string(), product->ProductName(), product->ComponentVersion());
        // The exchange lets only the first caller register the context line and the recording
        // action, so neither is added twice.
        if (!logAdditionsMade.exchange(true)) {
            log->AddContext("integration", "installed={0} version={1} dll={2} thumbnails={3} previews={4} loaded={5}",
                            [] { return IntegrationValues(); });
            if (product->IsAllowedToWriteFiles()) log->WhenRecording([] { ProbePreviewHost(); });
        }
        return log;
    } catch (...) {
        // Set before the sink is told: a trace raised by the sink then finds the flag and does not
        // start another attempt. It is not reset here, so one failure ends log creation for the
        // process.
        logFailed.store(true);
        try {
            if (auto sink = Slot<SinkFunction>().Load()) {
                (*sink)(TraceLevel::Error, "No diagnostics log: " + DescribeCurrentException());
            }
        } catch (...) {
        }
        return nullptr;
    }
}

void Diagnostics::Event(const DiagnosticsEvent& event, std::span<const FormatArg> values) {
    if (auto log = Log()) log->Event(event, values);
}

void Diagnostics::Failure(const DiagnosticsEvent& event, const std::exception_ptr& exception,
                          std::span<const FormatArg> values) {
    if (auto log = Log()) log->Failure(event, exception, values);
}

void Diagnostics::DeviceCreated(const DiagnosticsEvent& event, const std::function<AdapterIds()>& readAdapter,
                                std::string_view detail) {
    if (!readAdapter) throw ArgumentError("The device is missing.", "device");
    auto log = Log();
    // Asked before the reader runs, so the device is not queried for an event the log would drop.
    if (!log || !log->Records(event.Severity)) return;
    std::optional<AdapterIds> ids;
    try {
        ids = readAdapter();
    } catch (...) {
        TESSALY_TRACE_WARNING("Cannot read the adapter of a preview's device: " + DescribeCurrentException());
    }
    // The order is part of the event: detail, vendor, device. After a failed read both ids are
    // empty arguments and the event is still logged.
    const FormatArg values[] = {
        std::string(detail),
        ids ? FormatArg(DiagnosticsLog::HexId(ids->VendorId)) : FormatArg(),
        ids ? FormatArg(DiagnosticsLog::HexId(ids->DeviceId)) : FormatArg(),
    };
    log->Event(event, values);
}

void Diagnostics::ProbePreviewHost() {
    std::int64_t start = platform::PerformanceCounter();
    PreviewHostProbeResult result{PreviewHostProbe::ClassNotRegistered, false};
    if (auto probe = Slot<ProbeFunction>().Load(); probe && *probe) {
        try {
            result = (*probe)();
        } catch (const Exception& e) {
            result = {e.HResult(), false};
        } catch (...) {
            result = {hresults::E_FAIL, false};
        }
    }
    // The counter is taken as nanoseconds and the division cuts off the rest: 2,500,000 gives 2
    // ms.
    std::int64_t milliseconds = (platform::PerformanceCounter() - start) / 1'000'000;
    if (result.HResult >= 0 && result.HasObject) {
        Event(CommonEvents::PreviewHostCreated, {milliseconds});
    } else {
        // A call that succeeded but gave no object has no error code of its own, so E_NOINTERFACE
        // is logged for it.
        HRESULT code = result.HResult < 0 ? result.HResult : hresults::E_NOINTERFACE;
        Event(CommonEvents::PreviewHostFailed, {DiagnosticsLog::Hex(static_cast<std::uint32_t>(code)), milliseconds});
    }
}

void Diagnostics::SetPreviewHostProbe(std::function<PreviewHostProbeResult()> probe) {
    Slot<ProbeFunction>().StoreCallable(std::move(probe));
}

void Diagnostics::SetIntegrationValues(std::function<std::vector<FormatArg>()> values) {
    Slot<IntegrationFunction>().StoreCallable(std::move(values));
}

std::vector<FormatArg> Diagnostics::IntegrationValues() {
    if (auto values = Slot<IntegrationFunction>().Load(); values && *values) return (*values)();
    // Six entries match the placeholders {0} to {5} of the "integration" line registered in Log.
    return std::vector<FormatArg>(6);  // not known yet: every field "-"
}

}  // namespace tessaly::common

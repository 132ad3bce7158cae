#pragma once
// The one entry point for tracing. Callers use the TESSALY_TRACE_* macros, which pass the
// calling function's bare name and the source file. Each trace goes to the host's sink in full
// and, when a user has switched the diagnostics log on, to the log as a hashed site only.
#include "common/Format.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::common {

enum class TraceLevel : int { Verbose = 0, Information = 1, Warning = 2, Error = 3, Critical = 4 };

// The severity of a log record, written as the letters I, W and E.
enum class DiagnosticsSeverity : int { Information = 0, Warning = 1, Error = 2 };

// A numbered event: a letter and three digits ("C040") and its severity. A blank code is never
// recorded.
struct DiagnosticsEvent {
    std::string_view Code;
    DiagnosticsSeverity Severity = DiagnosticsSeverity::Information;
    friend bool operator==(const DiagnosticsEvent&, const DiagnosticsEvent&) = default;
};

// The numbered events shared by both deliverables.
struct CommonEvents {
    static constexpr DiagnosticsEvent PreviewInitialized{"C001", DiagnosticsSeverity::Information};
    static constexpr DiagnosticsEvent PreviewInitializeFailed{"C002", DiagnosticsSeverity::Error};
    static constexpr DiagnosticsEvent PreviewShown{"C003", DiagnosticsSeverity::Information};
    static constexpr DiagnosticsEvent PreviewUnloaded{"C004", DiagnosticsSeverity::Information};
    static constexpr DiagnosticsEvent CanUnloadQueried{"C006", DiagnosticsSeverity::Information};
    static constexpr DiagnosticsEvent PreviewStreamRefused{"C007", DiagnosticsSeverity::Information};
    static constexpr DiagnosticsEvent PreviewColorSet{"C008", DiagnosticsSeverity::Information};
    static constexpr DiagnosticsEvent PreviewPaintFailed{"C011", DiagnosticsSeverity::Error};
    static constexpr DiagnosticsEvent ShellInstalled{"C030", DiagnosticsSeverity::Information};
    static constexpr DiagnosticsEvent ShellInstallFailed{"C031", DiagnosticsSeverity::Error};
    static constexpr DiagnosticsEvent ShellUninstalled{"C032", DiagnosticsSeverity::Information};
    static constexpr DiagnosticsEvent ShellUninstallFailed{"C033", DiagnosticsSeverity::Error};
    static constexpr DiagnosticsEvent PreviewHostCreated{"C040", DiagnosticsSeverity::Information};
    static constexpr DiagnosticsEvent PreviewHostFailed{"C041", DiagnosticsSeverity::Error};
};

class DiagnosticsLog;

class Diagnostics {
public:
    using SinkFunction = std::function<void(TraceLevel, const std::string&)>;

    // Vendor and device id of the adapter behind a graphics device.
    struct AdapterIds {
        std::uint32_t VendorId = 0;
        std::uint32_t DeviceId = 0;
    };
    // What creating the preview handler out of process answered.
    struct PreviewHostProbeResult {
        std::int32_t HResult = 0;
        bool HasObject = false;
    };

    // Never throws.
    static void Write(TraceLevel level, std::string_view text, std::string_view member, std::string_view file) noexcept;
    static void TraceError(std::string_view text, std::string_view member, std::string_view file) noexcept {
        Write(TraceLevel::Error, text, member, file);
    }
    static void TraceWarning(std::string_view text, std::string_view member, std::string_view file) noexcept {
        Write(TraceLevel::Warning, text, member, file);
    }

    // The host's sink; set once at start-up, called from any thread.
    static void SetSink(SinkFunction sink);
    static SinkFunction Sink();

    // The process's diagnostics log: created on first use once the product identity is set;
    // null before that, while it is being created, or after its creation failed.
    static std::shared_ptr<DiagnosticsLog> Log();
    static DiagnosticsSeverity Severity(TraceLevel level) noexcept;

    // Logs a numbered event with its values; nothing without a log.
    static void Event(const DiagnosticsEvent& event, std::span<const FormatArg> values = {});
    static void Event(const DiagnosticsEvent& event, std::initializer_list<FormatArg> values) {
        Event(event, std::span<const FormatArg>(values.begin(), values.size()));
    }
    // Logs an event with the exception's type name and HRESULT ahead of the values.
    static void Failure(const DiagnosticsEvent& event, const std::exception_ptr& exception,
                        std::span<const FormatArg> values = {});
    static void Failure(const DiagnosticsEvent& event, const std::exception_ptr& exception,
                        std::initializer_list<FormatArg> values) {
        Failure(event, exception, std::span<const FormatArg>(values.begin(), values.size()));
    }
    // Logs the creation of a graphics device with its adapter's ids. The renderer passes how to
    // read them (a null reader is an argument error naming "device").
    static void DeviceCreated(const DiagnosticsEvent& event, const std::function<AdapterIds()>& readAdapter,
                              std::string_view detail);
    // The application's recording action: creates the preview handler out of process through the
    // installed probe, times it and logs "C040" or "C041".
    static void ProbePreviewHost();

    // Seams the shell integration fills later: how to create the preview handler out of process
    // (none: the class is not registered), and the values of the "integration" context line.
    static void SetPreviewHostProbe(std::function<PreviewHostProbeResult()> probe);
    static void SetIntegrationValues(std::function<std::vector<FormatArg>()> values);
    static std::vector<FormatArg> IntegrationValues();
};

}  // namespace tessaly::common

#define TESSALY_TRACE_ERROR(text) ::tessaly::common::Diagnostics::TraceError((text), __func__, __FILE__)
#define TESSALY_TRACE_WARNING(text) ::tessaly::common::Diagnostics::TraceWarning((text), __func__, __FILE__)
#define TESSALY_TRACE(level, text) ::tessaly::common::Diagnostics::Write((level), (text), __func__, __FILE__)

#pragma once
// Facts about the machine, the session and the process that make a problem report readable:
// the diagnostics log writes them as the context block of every new log file. Every fact goes
// through one guarded reader: a fact that cannot be read yields its empty value and a report to
// the failure callback, never an exception. Display and input facts come from the application
// (SetDisplayFactsProvider, SetInputFactsProvider); without one they read as unknown.
#include "platform/PackageQueries.h"
#include "platform/SystemFacts.h"
#include "platform/gl/GraphicsAdapters.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaly::common {

// One graphics adapter: description, vendor and device ids, driver version, dedicated memory and
// whether it is a software renderer.
struct DiagnosticsAdapter : platform::GraphicsAdapter {
    DiagnosticsAdapter() = default;
    DiagnosticsAdapter(platform::GraphicsAdapter adapter) : platform::GraphicsAdapter(std::move(adapter)) {}

    // "DiagnosticsAdapter { Description = ..., VendorId = 4318, ... }".
    std::string ToString() const;
    friend bool operator==(const DiagnosticsAdapter& a, const DiagnosticsAdapter& b) {
        return a.Description == b.Description && a.VendorId == b.VendorId && a.DeviceId == b.DeviceId &&
               a.DriverVersion == b.DriverVersion && a.DedicatedVideoMemory == b.DedicatedVideoMemory &&
               a.IsSoftware == b.IsSoftware;
    }
};

// What the application knows of the screens.
struct DisplayFacts {
    std::optional<std::uint32_t> SystemDpi;
    int MonitorCount = 0;
    // Percentages joined by "," ("100,150").
    std::string MonitorScales;
    std::string AppsTheme = "light";
    std::string SystemTheme = "light";
    std::optional<bool> IsHighContrast;
    std::optional<std::string> DpiAwareness;
};

// What the application knows of pens and touch screens.
struct InputFacts {
    std::string Pen = "none";
    std::string Touch = "none";
    int MaximumTouches = 0;
    std::optional<bool> IsDigitizerReady;
};

class DiagnosticsContext {
public:
    using FailureCallback = std::function<void(const std::string& name, std::exception_ptr error)>;
    using AdapterSource = std::function<std::vector<platform::GraphicsAdapter>()>;

    struct Sources {
        platform::SystemFacts System;
        const platform::IPackageQueries* Packages = nullptr;  // none: no package
        AdapterSource Adapters;                               // none: EGL device enumeration
    };

    explicit DiagnosticsContext(FailureCallback onFailure = {});
    DiagnosticsContext(FailureCallback onFailure, Sources sources);

    // Runs the reader; on an exception traces it on the debug channel, reports it to the
    // callback and returns the empty value.
    template <typename T, typename Reader>
    T Read(std::string_view name, Reader&& reader) const {
        try {
            return reader();
        } catch (...) {
            ReportFailure(name, std::current_exception());
            return T{};
        }
    }

    std::string OSVersion() const;
    std::optional<std::string> OSRelease() const;
    std::optional<std::string> OSEdition() const;
    std::optional<std::string> KernelVersion() const;
    bool IsAheadOfTimeCompiled() const { return true; }
    std::optional<std::string> ElevationType() const;
    std::optional<std::string> IntegrityLevel() const;
    std::optional<bool> IsAppContainer() const;
    std::optional<std::string> PackageFullName() const;
    std::optional<std::uint32_t> SessionId() const;
    bool IsRemoteSession() const;
    std::optional<std::string> DpiAwareness() const;
    std::optional<std::string> ProcessorName() const;
    std::optional<std::uint64_t> PhysicalMemory() const;
    std::optional<std::uint32_t> MemoryLoad() const;
    std::optional<std::string> VirtualMachineType() const;
    std::optional<std::uint32_t> SystemDpi() const;
    int MonitorCount() const;
    std::string MonitorScales() const;
    std::string Pen() const;
    std::string Touch() const;
    std::optional<bool> IsDigitizerReady() const;
    int MaximumTouches() const;
    std::string AppsTheme() const;
    std::string SystemTheme() const;
    std::optional<bool> IsHighContrast() const;
    std::vector<DiagnosticsAdapter> Adapters() const;

    // The context block: "system", "process", "machine", "display", "input" and one "adapter"
    // line per adapter, each a word and its formatted detail.
    std::vector<std::pair<std::string, std::string>> BlockLines() const;

    // The virtual machine that DMI fields describe, matching whole words of the vendor and
    // product fields; "Hyper-V" anywhere in the firmware texts counts too.
    static std::optional<std::string> VirtualMachineFromFirmware(const std::vector<std::string>& vendors,
                                                                 const std::vector<std::string>& products,
                                                                 const std::vector<std::string>& others);
    // The virtual machine that the processor's hypervisor signature, the kernel's hypervisor
    // type or the processor's hypervisor flag names, as systemd-detect-virt tells them apart.
    static std::optional<std::string> VirtualMachineFromHypervisor(const std::optional<std::string>& signature,
                                                                   const std::optional<std::string>& type,
                                                                   bool hypervisorFlag);
    // Four numbers of a kernel release ("6.1.0-18-amd64" gives "6.1.0.18").
    static std::string FourPartKernelVersion(std::string_view release);
    // A locale name made a language tag ("en_US.UTF-8" gives "en-US"; C and POSIX give "").
    static std::string LanguageTag(std::string_view locale);

    static void SetDisplayFactsProvider(std::function<DisplayFacts()> provider);
    static void SetInputFactsProvider(std::function<InputFacts()> provider);

private:
    void ReportFailure(std::string_view name, std::exception_ptr error) const;
    DisplayFacts Display() const;
    InputFacts Input() const;

    FailureCallback onFailure_;
    Sources sources_;
};

}  // namespace tessaly::common

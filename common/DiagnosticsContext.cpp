/*
 * Collects facts about the system, process, hardware, display and input, and lays them out as the
 * named lines of the diagnostics context block. The getters hand their own name and a lambda to
 * Read; ReportFailure turns a name and an exception into debug output and a call to the owner's
 * callback. The facts come from the sources given at construction, from the platform and the
 * environment, and from display and input providers that all instances share. BlockLines calls the
 * getters and formats their values, while the parsing helpers work only on the text passed to
 * them.
 */
#include "common/DiagnosticsContext.h"

#include "common/DiagnosticsLog.h"
#include "common/detail/Snapshot.h"
#include "platform/DebugOutput.h"
#include "platform/Exceptions.h"

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace tessaly::common {

namespace {
// Holds one process-wide slot for each provider type. The display and input providers return
// different types, which is what keeps their slots apart.
template <typename F>
detail::Snapshot<F>& Provider() {
    static detail::Snapshot<F> slot;
    return slot;
}

using DisplayProvider = std::function<DisplayFacts()>;
using InputProvider = std::function<InputFacts()>;

std::string Lower(std::string_view text) {
    std::string lower(text);
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which bytes above 127 have where char is signed.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// The words of a text: runs of letters and digits, lower case.
std::vector<std::string> Words(std::string_view text) {
    // "VMware, Inc." gives "vmware" and "inc", and "Hyper-V" falls apart into "hyper" and "v".
    // Text without letters or digits gives no words.
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            word.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        } else if (!word.empty()) {
            words.push_back(std::move(word));
            // A moved-from string has an unspecified content, so it is cleared before the next
            // word is gathered.
            word.clear();
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

// The words must already be lower case, as Words returns them; only the searched word is lowered
// here. It matches whole words, so "xen" is not found in "xenon".
bool HasWord(const std::vector<std::string>& words, std::string_view word) {
    std::string lower = Lower(word);
    return std::find(words.begin(), words.end(), lower) != words.end();
}
}  // namespace

std::string DiagnosticsAdapter::ToString() const {
    // The ids are written in decimal here, unlike the hexadecimal ids of the "adapter" lines:
    // 0x1002 appears as 4098. A missing driver version leaves its place empty.
    return "DiagnosticsAdapter { Description = " + Description + ", VendorId = " + std::to_string(VendorId) +
           ", DeviceId = " + std::to_string(DeviceId) + ", DriverVersion = " + DriverVersion.value_or("") +
           ", DedicatedVideoMemory = " + std::to_string(DedicatedVideoMemory) +
           ", IsSoftware = " + (IsSoftware ? "True" : "False") + " }";
}

DiagnosticsContext::DiagnosticsContext(FailureCallback onFailure)
    : DiagnosticsContext(std::move(onFailure), Sources{}) {}

// The Packages and Adapters sources may be left empty; PackageFullName and Adapters then use the
// platform's own functions.
DiagnosticsContext::DiagnosticsContext(FailureCallback onFailure, Sources sources)
    : onFailure_(std::move(onFailure)), sources_(std::move(sources)) {}

void DiagnosticsContext::ReportFailure(std::string_view name, std::exception_ptr error) const {
    std::string text;
    try {
        // The error is thrown again because DescribeCurrentException works on the exception being
        // handled. The pointer must not be null, since rethrowing a null one is undefined.
        std::rethrow_exception(error);
    } catch (...) {
        text = DescribeCurrentException();
    }
    // Written before the callback runs, so the failure is on record even when there is no callback
    // or it throws.
    platform::DebugOutput("Cannot read the diagnostics context value '" + std::string(name) + "': " + text);
    if (!onFailure_) return;
    // An exception from the callback ends here as a second debug message; otherwise a problem in
    // reporting would replace the value's own failure.
    try {
        onFailure_(std::string(name), error);
    } catch (...) {
        platform::DebugOutput("Cannot report the diagnostics context value '" + std::string(name) +
                              "': " + DescribeCurrentException());
    }
}

void DiagnosticsContext::SetDisplayFactsProvider(std::function<DisplayFacts()> provider) {
    // Replaces the provider for all instances, including those already made, because the slot does
    // not belong to this object.
    Provider<DisplayProvider>().StoreCallable(std::move(provider));
}

void DiagnosticsContext::SetInputFactsProvider(std::function<InputFacts()> provider) {
    Provider<InputProvider>().StoreCallable(std::move(provider));
}

DisplayFacts DiagnosticsContext::Display() const {
    // Nothing is kept between calls: each call runs the provider again, so facts read one after
    // the other can come from different moments. Without a provider the defaults of DisplayFacts
    // are returned.
    auto provider = Provider<DisplayProvider>().Load();
    return provider && *provider ? (*provider)() : DisplayFacts{};
}

InputFacts DiagnosticsContext::Input() const {
    auto provider = Provider<InputProvider>().Load();
    return provider && *provider ? (*provider)() : InputFacts{};
}

std::string DiagnosticsContext::FourPartKernelVersion(std::string_view release) {
    // "6.1.0-18-amd64": three dotted numbers, then the first number after the dash.
    auto number = [](std::string_view text, std::size_t& pos) -> std::string {
        // Moves pos past the digits it takes. With no digit at pos it answers "0" and leaves pos
        // where it was. The digits stay text, so a long number cannot overflow.
        std::size_t start = pos;
        while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) ++pos;
        return start == pos ? "0" : std::string(text.substr(start, pos - start));
    };
    std::string parts[4] = {"0", "0", "0", "0"};
    std::size_t pos = 0;
    for (int i = 0; i < 3; ++i) {
        parts[i] = number(release, pos);
        // Stops at the first character that is not a dot, so the dash and what follows are left to
        // the search below.
        if (pos >= release.size() || release[pos] != '.') break;
        ++pos;
    }
    auto dash = release.find('-');
    if (dash != std::string_view::npos) {
        std::size_t after = dash + 1;
        parts[3] = number(release, after);
    }
    return parts[0] + "." + parts[1] + "." + parts[2] + "." + parts[3];
}

std::string DiagnosticsContext::LanguageTag(std::string_view locale) {
    // Cuts off the encoding and the modifier: "de_DE.UTF-8@euro" becomes "de_DE" and in the end
    // "de-DE". Without either, find_first_of returns npos and substr keeps the whole name.
    auto cut = locale.find_first_of(".@");
    std::string_view name = locale.substr(0, cut);
    // Checked after the cut, so "C.UTF-8" counts as "C" too. These locales name no language and
    // give an empty tag.
    if (name.empty() || name == "C" || name == "POSIX") return {};
    std::string tag(name);
    std::replace(tag.begin(), tag.end(), '_', '-');
    return tag;
}

std::optional<std::string> DiagnosticsContext::VirtualMachineFromFirmware(const std::vector<std::string>& vendors,
                                                                          const std::vector<std::string>& products,
                                                                          const std::vector<std::string>& others) {
    // Runs first and over all three lists; the entries in others are used for nothing else. It
    // searches for a substring because Words would split the name at its dash.
    for (const auto* list : {&vendors, &products, &others}) {
        for (const auto& text : *list) {
            if (Lower(text).find("hyper-v") != std::string::npos) return "Hyper-V";
        }
    }
    std::vector<std::string> vendorWords, productWords, allWords;
    for (const auto& text : vendors) {
        auto words = Words(text);
        vendorWords.insert(vendorWords.end(), words.begin(), words.end());
    }
    for (const auto& text : products) {
        auto words = Words(text);
        productWords.insert(productWords.end(), words.begin(), words.end());
    }
    // From here on vendor and product words count alike, so a name is found whichever of the two
    // fields holds it.
    allWords = vendorWords;
    allWords.insert(allWords.end(), productWords.begin(), productWords.end());
    // A Microsoft machine is a virtual one only when its product says so (a laptop is not).
    if (HasWord(vendorWords, "Microsoft") && HasWord(productWords, "Virtual")) return "Virtual PC";
    // The order decides when several words match, and "Virtual" must stay last: "VMware Virtual
    // Platform" contains both "VMware" and "Virtual" and has to give "VMWare". "VirtualBox" needs
    // its own entry because it is a single word and does not match "Virtual".
    static const std::pair<std::vector<std::string_view>, const char*> table[] = {
        {{"VMware"}, "VMWare"}, {{"VBox", "VirtualBox"}, "Virtual Box"},
        {{"Bochs"}, "Bochs"},   {{"QEMU"}, "QEMU"},
        {{"Plex86"}, "Plex86"}, {{"Parallels"}, "Parallels"},
        {{"Xen"}, "Xen"},       {{"KVM"}, "KVM"},
        {{"BHYVE"}, "bhyve"},   {{"Virtual"}, "Generic Virtual Machine"},
    };
    for (const auto& [words, name] : table) {
        for (auto word : words) {
            if (HasWord(allWords, word)) return std::string(name);
        }
    }
    return std::nullopt;
}

std::optional<std::string> DiagnosticsContext::VirtualMachineFromHypervisor(const std::optional<std::string>& signature,
                                                                            const std::optional<std::string>& type,
                                                                            bool hypervisorFlag) {
    // Compared in full, case and blanks included. The trailing blanks of "bhyve bhyve " and "prl
    // hyperv  " fill them up to twelve characters, and trimming them would break the match. The
    // shorter "KVMKVMKVM" matches only if the caller has removed any padding.
    static const std::pair<std::string_view, const char*> signatures[] = {
        {"KVMKVMKVM", "KVM"},       {"Linux KVM Hv", "KVM"},         {"TCGTCGTCGTCG", "QEMU"},
        {"VMwareVMware", "VMWare"}, {"Microsoft Hv", "Hyper-V"},     {"XenVMMXenVMM", "Xen"},
        {"bhyve bhyve ", "bhyve"},  {"VBoxVBoxVBox", "Virtual Box"}, {"prl hyperv  ", "Parallels"},
        {"ACRNACRNACRN", "ACRN"},   {"QNXQVMBSQG", "QNX"},
    };
    if (signature) {
        for (const auto& [known, name] : signatures)
            if (*signature == known) return std::string(name);
    }
    // Reached with no signature or an unknown one, so the type can still name Xen before the
    // generic answer is given.
    if (type && Lower(*type) == "xen") return "Xen";
    // A signature shows that a hypervisor is present even when it is not in the table, and so does
    // the processor flag alone.
    if (signature || hypervisorFlag) return "Generic Virtual Machine";
    return std::nullopt;
}

std::string DiagnosticsContext::OSVersion() const {
    // __func__ is taken here, outside the lambda, because inside it would name the lambda's call
    // operator instead of the value being read.
    return Read<std::string>(__func__, [&] {
        auto release = sources_.System.KernelRelease();
        // The result type has no empty state, so a missing release is raised as an error.
        // KernelVersion passes the same absence on as an empty optional.
        if (!release) throw IoError("The kernel release is not readable.");
        return FourPartKernelVersion(*release);
    });
}

std::optional<std::string> DiagnosticsContext::OSRelease() const {
    return Read<std::optional<std::string>>(__func__, [&]() -> std::optional<std::string> {
        auto values = sources_.System.OsRelease();
        // VERSION_ID is optional in os-release, and an empty entry is treated like a missing one.
        if (auto i = values.find("VERSION_ID"); i != values.end() && !i->second.empty()) return i->second;
        return std::nullopt;
    });
}

std::optional<std::string> DiagnosticsContext::OSEdition() const {
    return Read<std::optional<std::string>>(__func__, [&]() -> std::optional<std::string> {
        auto values = sources_.System.OsRelease();
        // The variant wins over the distribution: VARIANT_ID "workstation" with ID "fedora" gives
        // "workstation", while ID "debian" alone gives "debian".
        for (const char* key : {"VARIANT_ID", "ID"}) {
            if (auto i = values.find(key); i != values.end() && !i->second.empty()) return i->second;
        }
        return std::nullopt;
    });
}

std::optional<std::string> DiagnosticsContext::KernelVersion() const {
    return Read<std::optional<std::string>>(__func__, [&] { return sources_.System.KernelRelease(); });
}

std::optional<std::string> DiagnosticsContext::ElevationType() const {
    // Asks the platform directly, as IntegrityLevel does, so the sources given to the constructor
    // have no influence on either value. The two therefore move together: "Full" goes with "High"
    // and "Default" with "Medium".
    return Read<std::optional<std::string>>(
        __func__, [] { return std::optional<std::string>(platform::SystemFacts::IsElevated() ? "Full" : "Default"); });
}

std::optional<std::string> DiagnosticsContext::IntegrityLevel() const {
    // Linux has no integrity labels; the administrator's and the user's levels stand in.
    return Read<std::optional<std::string>>(
        __func__, [] { return std::optional<std::string>(platform::SystemFacts::IsElevated() ? "High" : "Medium"); });
}

std::optional<bool> DiagnosticsContext::IsAppContainer() const {
    return Read<std::optional<bool>>(__func__, [&] { return std::optional<bool>(sources_.System.IsSandboxed()); });
}

std::optional<std::string> DiagnosticsContext::PackageFullName() const {
    return Read<std::optional<std::string>>(__func__, [&] {
        // If the conditional makes a temporary, binding it to this const reference keeps it alive
        // until the query below has returned.
        const auto& packages = sources_.Packages ? *sources_.Packages : platform::NoPackageQueries();
        return packages.CurrentPackageFullName();
    });
}

std::optional<std::uint32_t> DiagnosticsContext::SessionId() const {
    return Read<std::optional<std::uint32_t>>(__func__, [&] { return sources_.System.SessionId(); });
}

bool DiagnosticsContext::IsRemoteSession() const {
    return Read<bool>(__func__, [] {
        // Judged by the environment the process inherited: one variable with a non-empty value is
        // enough, and an empty one counts as not set.
        for (const char* name : {"SSH_CONNECTION", "SSH_CLIENT", "SSH_TTY", "XRDP_SESSION"}) {
            const char* value = std::getenv(name);
            if (value != nullptr && *value != '\0') return true;
        }
        return false;
    });
}

std::optional<std::string> DiagnosticsContext::DpiAwareness() const {
    return Read<std::optional<std::string>>(__func__, [&] { return Display().DpiAwareness; });
}

std::optional<std::string> DiagnosticsContext::ProcessorName() const {
    return Read<std::optional<std::string>>(__func__, [&] { return sources_.System.ProcessorName(); });
}

std::optional<std::uint64_t> DiagnosticsContext::PhysicalMemory() const {
    return Read<std::optional<std::uint64_t>>(__func__, [&] { return sources_.System.MemoryTotalBytes(); });
}

std::optional<std::uint32_t> DiagnosticsContext::MemoryLoad() const {
    return Read<std::optional<std::uint32_t>>(__func__, [&]() -> std::optional<std::uint32_t> {
        auto total = sources_.System.MemoryTotalBytes();
        auto available = sources_.System.MemoryAvailableBytes();
        // A total of zero would divide by zero, and more available than total would wrap around in
        // the unsigned subtraction below. Both give no value, and what passes stays within 0 to
        // 100.
        if (!total || !available || *total == 0 || *available > *total) return std::nullopt;
        double used = static_cast<double>(*total - *available) * 100.0 / static_cast<double>(*total);
        // With 16 GB in total and 4 GB available the load is 12 * 100 / 16 = 75. In the default
        // rounding mode halves go to the even number, so 62.5 gives 62.
        return static_cast<std::uint32_t>(std::nearbyint(used));
    });
}

std::optional<std::string> DiagnosticsContext::VirtualMachineType() const {
    return Read<std::optional<std::string>>(__func__, [&] {
        // An unreadable field becomes an empty string, which yields no words and so cannot match
        // anything.
        auto field = [&](const char* name) { return sources_.System.Dmi(name).value_or(""); };
        const auto& system = sources_.System;
        auto firmware = VirtualMachineFromFirmware({field("sys_vendor"), field("board_vendor"), field("bios_vendor")},
                                                   {field("product_name"), field("board_name")},
                                                   {field("bios_version"), field("product_version")});
        // Without firmware tables (or when they name no machine) the processor tells.
        if (firmware) return firmware;
        return VirtualMachineFromHypervisor(system.HypervisorSignature(), system.HypervisorType(),
                                            system.HasHypervisorFlag());
    });
}

std::optional<std::uint32_t> DiagnosticsContext::SystemDpi() const {
    return Read<std::optional<std::uint32_t>>(__func__, [&] { return Display().SystemDpi; });
}

int DiagnosticsContext::MonitorCount() const {
    return Read<int>(__func__, [&] { return Display().MonitorCount; });
}

std::string DiagnosticsContext::MonitorScales() const {
    return Read<std::string>(__func__, [&] { return Display().MonitorScales; });
}

std::string DiagnosticsContext::Pen() const {
    return Read<std::string>(__func__, [&] { return Input().Pen; });
}

std::string DiagnosticsContext::Touch() const {
    return Read<std::string>(__func__, [&] { return Input().Touch; });
}

std::optional<bool> DiagnosticsContext::IsDigitizerReady() const {
    return Read<std::optional<bool>>(__func__, [&] { return Input().IsDigitizerReady; });
}

int DiagnosticsContext::MaximumTouches() const {
    return Read<int>(__func__, [&] { return Input().MaximumTouches; });
}

std::string DiagnosticsContext::AppsTheme() const {
    return Read<std::string>(__func__, [&] { return Display().AppsTheme; });
}

std::string DiagnosticsContext::SystemTheme() const {
    return Read<std::string>(__func__, [&] { return Display().SystemTheme; });
}

std::optional<bool> DiagnosticsContext::IsHighContrast() const {
    return Read<std::optional<bool>>(__func__, [&] { return Display().IsHighContrast; });
}

std::vector<DiagnosticsAdapter> DiagnosticsContext::Adapters() const {
    return Read<std::vector<DiagnosticsAdapter>>(__func__, [&] {
        // An Adapters source replaces the platform's enumeration completely; the two lists are not
        // merged. The local variable owns its elements, so they can be moved into the result.
        auto adapters = sources_.Adapters ? sources_.Adapters() : platform::EnumerateGraphicsAdapters();
        return std::vector<DiagnosticsAdapter>(std::make_move_iterator(adapters.begin()),
                                               std::make_move_iterator(adapters.end()));
    });
}

std::vector<std::pair<std::string, std::string>> DiagnosticsContext::BlockLines() const {
    using Args = std::vector<FormatArg>;
    // Each placeholder number is the position of a value in Args, so text and list must be changed
    // together.
    auto format = [](std::string_view text, const Args& values) { return DiagnosticsLog::Format(text, values); };
    // Read straight from the source, not through Read; an absent architecture becomes an empty
    // string in the "system" line.
    auto machine = sources_.System.MachineArchitecture();
    std::vector<std::pair<std::string, std::string>> lines;
    lines.emplace_back("system", format("{0} {1} {2} kernel={3} arch={4}",
                                        Args{OSVersion(), OSRelease(), OSEdition(), KernelVersion(),
                                             machine ? platform::ArchitectureName(*machine) : std::string()}));
    // The first variable that is set decides, even when its tag is empty: LC_ALL "C" with LANG
    // "de_DE.UTF-8" gives an empty string, not "de-DE". The callers list the names in POSIX order:
    // LC_ALL, the category, then LANG.
    auto localeOf = [](std::initializer_list<const char*> names) {
        for (const char* name : names) {
            const char* value = std::getenv(name);
            if (value != nullptr && *value != '\0') return LanguageTag(value);
        }
        return std::string();
    };
    // The C++ runtime the build uses: the compiler's libstdc++.
    static const std::string runtime =
        std::to_string(__GNUC__) + "." + std::to_string(__GNUC_MINOR__) + "." + std::to_string(__GNUC_PATCHLEVEL__);
    // The culture follows LC_NUMERIC and the ui language LC_MESSAGES, so the two can differ within
    // one process.
    lines.emplace_back(
        "process",
        format("arch={0} runtime={1} aot={2} elevation={3} integrity={4} appcontainer={5} package={6} session={7} "
               "remote={8} culture={9} ui={10} awareness={11}",
               Args{platform::ProcessArchitecture(), runtime, IsAheadOfTimeCompiled(), ElevationType(),
                    IntegrityLevel(), IsAppContainer(), PackageFullName(), SessionId(), IsRemoteSession(),
                    localeOf({"LC_ALL", "LC_NUMERIC", "LANG"}), localeOf({"LC_ALL", "LC_MESSAGES", "LANG"}),
                    DpiAwareness()}));
    lines.emplace_back("machine",
                       format("cpu={0} cores={1} memory={2} load={3}% vm={4}",
                              Args{ProcessorName(), platform::SystemFacts::LogicalProcessorCount(),
                                   DiagnosticsLog::Gigabytes(PhysicalMemory()), MemoryLoad(), VirtualMachineType()}));
    lines.emplace_back("display", format("dpi={0} monitors={1} scales={2} apps={3} system={4} contrast={5}",
                                         Args{SystemDpi(), MonitorCount(), MonitorScales(), AppsTheme(), SystemTheme(),
                                              IsHighContrast()}));
    lines.emplace_back("input", format("pen={0} touch={1} touches={2} ready={3}",
                                       Args{Pen(), Touch(), MaximumTouches(), IsDigitizerReady()}));
    // Gives one line per adapter, all under the same name, so names in the result are not unique.
    // Without adapters there is no such line. A pair list, unlike a map, keeps both the repeats
    // and the order.
    for (const auto& adapter : Adapters()) {
        lines.emplace_back("adapter",
                           format("{0} vendor={1} device={2} driver={3} memory={4} software={5}",
                                  Args{adapter.Description, DiagnosticsLog::HexId(adapter.VendorId),
                                       DiagnosticsLog::HexId(adapter.DeviceId), adapter.DriverVersion,
                                       DiagnosticsLog::Gigabytes(adapter.DedicatedVideoMemory), adapter.IsSoftware}));
    }
    return lines;
}

}  // namespace tessaly::common

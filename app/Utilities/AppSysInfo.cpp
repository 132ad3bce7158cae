/*
 * Collects facts about the machine, the displays, the process and the application, and turns them
 * into copy text, dialog rows and the facts of a crash report. One static property table feeds
 * these outputs: ToString and GetItems walk its listed rows, while BuildReport looks rows up by
 * name and adds facts of its own. The settings and window callbacks are process-wide state under
 * one mutex; they are copied out under the lock and called after it is released.
 * CrashReporter::Report writes the file first and only then tries the clipboard and the
 * notification, so their failure does not lose the report.
 */
#include "app/Utilities/AppSysInfo.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QGuiApplication>
#include <QInputDevice>
#include <QInputMethod>
#include <QLocale>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/Utilities/SettingsStrings.h"
#include "common/Cultures.h"
#include "common/DateTime.h"
#include "common/Diagnostics.h"
#include "common/DiagnosticsContext.h"
#include "common/DiagnosticsLog.h"
#include "common/Format.h"
#include "common/Localization.h"
#include "common/ProductInfo.h"
#include "common/PropertiesObject.h"
#include "platform/Exceptions.h"
#include "platform/SystemFacts.h"
#include "platform/gl/GraphicsAdapters.h"

#ifndef TESSALY_APP_VERSION
// Used when the build defines no version; it then appears in the FileVersion and BuildVersion rows
// and as the report's AppVersion.
#define TESSALY_APP_VERSION "0.0.0.0"
#endif

namespace tessaly::app {

namespace {

// Callbacks shared by all threads. Mutex guards both, and readers take a copy instead of calling
// them in place.
struct Providers {
    std::mutex Mutex;
    // Empty until set, and when called it may still return null; ToString handles both by leaving
    // the settings out.
    AppSysInfo::SettingsProvider Settings;
    std::function<const QWidget*()> Window;
};

// A function-local static is built on first use and its initialization is thread-safe, so setters
// may run early without depending on the order of static objects.
Providers& TheProviders() {
    static Providers providers;
    return providers;
}

// The exact words matter: GetItems compares against "True" and "False" to translate them, and
// BuildReport compares against "True" to get a JSON boolean back.
std::string Bool(bool value) {
    return value ? "True" : "False";
}

// One instance serves every row and the crash report, built when the first of them asks.
const common::DiagnosticsContext& Context() {
    static const common::DiagnosticsContext context;
    return context;
}

std::vector<platform::GraphicsAdapter> Adapters() {
    // Enumerating devices opens a context on each; once per process is enough.
    static const std::vector<platform::GraphicsAdapter> adapters = [] {
        // The error is caught inside the initializer so that the static still gets a value. If it
        // escaped, the static would stay uninitialized and each later call would enumerate, and
        // perhaps fail, again.
        try {
            return platform::EnumerateGraphicsAdapters();
        } catch (const std::exception& e) {
            TESSALY_TRACE_WARNING(std::string("Cannot enumerate the graphics adapters: ") + e.what());
            // An empty list is kept for the rest of the process: after a failure GetAdapters gives
            // an empty text and HasHardwareAdapter gives false.
            return std::vector<platform::GraphicsAdapter>{};
        }
    }();
    return adapters;
}

// True when at least one adapter is not a software renderer; an empty list gives false.
bool HasHardwareAdapter() {
    const auto adapters = Adapters();
    return std::any_of(adapters.begin(), adapters.end(), [](const auto& a) { return !a.IsSoftware; });
}

// Pens and airbrushes both count; the search stops at the first such device Qt lists.
bool HasStylus() {
    for (const QInputDevice* device : QInputDevice::devices()) {
        if (device->type() == QInputDevice::DeviceType::Stylus ||
            device->type() == QInputDevice::DeviceType::Airbrush) {
            return true;
        }
    }
    return false;
}

// The separator goes between items only: "A" and "B" with " | " give "A | B", one item stays as it
// is, and no items give an empty text.
std::string Join(const std::vector<std::string>& items, const std::string& separator) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) text += (i ? separator : "") + items[i];
    return text;
}

std::string Company() {
    auto product = common::ProductInfo::TryCurrent();
    return product ? product->CompanyName() : std::string();
}

}  // namespace

// The separator joins only the items inside one fact, the adapters or the displays; the lines of
// ToString end in CR LF whatever it is. The window may be null and is held as a plain pointer, so
// it has to outlive this object.
AppSysInfo::AppSysInfo(const QWidget* window, std::optional<std::string> separator)
    : window_(window), separator_(separator.value_or("\r\n")) {}

void AppSysInfo::SetSettingsProvider(SettingsProvider provider) {
    // Checked before the lock is taken, so a rejected call leaves the earlier provider in place.
    if (!provider) throw ArgumentNullError("provider");
    std::lock_guard lock(TheProviders().Mutex);
    TheProviders().Settings = std::move(provider);
}

// An empty function is accepted here, unlike for the settings: GetItems then works with no window
// and the window's monitor is left out.
void AppSysInfo::SetWindowProvider(std::function<const QWidget*()> provider) {
    std::lock_guard lock(TheProviders().Mutex);
    TheProviders().Window = std::move(provider);
}

// Matches whole names, case included: "i686" gives "x86", while "aarch64" or an empty name gives
// "None".
std::string AppSysInfo::ProcessorArchitecture(const std::string& machine) {
    if (machine == "x86_64" || machine == "amd64") return "x86-64";
    if (machine == "i386" || machine == "i486" || machine == "i586" || machine == "i686") return "x86";
    if (machine == "ia64") return "IA-64";
    return "None";
}

// Software renderers are listed too; only HasHardwareAdapter tells them apart.
std::string AppSysInfo::GetAdapters() const {
    std::vector<std::string> names;
    for (const auto& adapter : Adapters()) names.push_back(adapter.Description);
    return Join(names, separator_);
}

// None without a window or while the window has no screen. A screen "DP-1" with manufacturer "M"
// and model "27" gives "DP-1 (M 27)".
std::optional<std::string> AppSysInfo::WindowMonitor() const {
    if (window_ == nullptr || window_->screen() == nullptr) return std::nullopt;
    const QScreen* screen = window_->screen();
    std::string text = screen->name().toStdString();
    // When both parts are blank, trimming removes the lone space between them, so the text is
    // empty and no brackets are added.
    const std::string model = (screen->manufacturer() + " " + screen->model()).trimmed().toStdString();
    if (!model.empty()) text += " (" + model + ")";
    return text;
}

// Builds one text per screen: model, connector name, geometry as x, y, width and height, then the
// densities, each cut to a whole number.
std::string AppSysInfo::Displays() const {
    std::vector<std::string> items;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect g = screen->geometry();
        // Qt gives the screen's size in device-independent pixels, so a panel 3840 pixels wide at
        // ratio 2 is shown as 1920. The logical density is multiplied by the ratio to make up for
        // it: 96 at ratio 2 shows as 192.
        const double scale = screen->devicePixelRatio();
        std::string text = (screen->manufacturer() + " " + screen->model()).trimmed().toStdString();
        // The space is added only after a model text, so a screen without one starts directly with
        // its name.
        text += (text.empty() ? "" : " ") + screen->name().toStdString();
        text += " (" + std::to_string(g.x()) + ", " + std::to_string(g.y()) + ", " + std::to_string(g.width()) + ", " +
                std::to_string(g.height()) + ") Dpi(" +
                std::to_string(static_cast<int>(screen->logicalDotsPerInchX() * scale)) +
                " a:" + std::to_string(static_cast<int>(screen->physicalDotsPerInchX())) +
                " raw:" + std::to_string(static_cast<int>(screen->physicalDotsPerInchX())) + " x " +
                std::to_string(static_cast<int>(screen->physicalDotsPerInchY())) + ")";
        items.push_back(std::move(text));
    }
    return Join(items, separator_);
}

// The table is built once, but each value is computed anew whenever its function is called. The
// functions get the AppSysInfo as an argument, so one table serves every instance.
const std::vector<AppSysInfo::Property>& AppSysInfo::Properties() {
    using O = std::optional<std::string>;
    // The order here is the order of the dialog rows. A name is also a key: "SysInfo" + name finds
    // its text, and BuildReport finds some rows by it, so renaming one breaks both lookups. A row
    // ending in false is skipped by ToString and GetItems and is there for BuildReport.
    static const std::vector<Property> properties = {
        {"QtVersion", "SoftwareCategory", [](const AppSysInfo&) -> O { return std::string(qVersion()); }},
        {"InteropVersion", "SoftwareCategory", [](const AppSysInfo&) -> O { return std::string(qVersion()); }, false},
        {"WindowDpi", "GraphicsCategory",
         [](const AppSysInfo& info) -> O {
             // The window's own screen wins; without a window, or before it has a screen, the
             // primary screen stands in.
             const QScreen* screen =
                 info.Window() && info.Window()->screen() ? info.Window()->screen() : QGuiApplication::primaryScreen();
             // None makes GetItems drop the row, while ToString prints the name with an empty
             // value and BuildReport ends up with 0.
             if (screen == nullptr) return std::nullopt;
             // The effective density: 96 at ratio 1.5 gives "144". Keep it a plain number, since
             // BuildReport parses it back with atoi.
             return std::to_string(static_cast<int>(screen->logicalDotsPerInch() * screen->devicePixelRatio()));
         }},
        {"HasHardwareGraphics", "SystemCategory", [](const AppSysInfo&) -> O { return Bool(HasHardwareAdapter()); }},
        {"HasNonWarpAdapter", "SystemCategory", [](const AppSysInfo&) -> O { return Bool(HasHardwareAdapter()); },
         false},
        {"ApplicationCompany", "ApplicationCategory", [](const AppSysInfo&) -> O { return Company(); }},
        {"ApplicationProduct", "ApplicationCategory", [](const AppSysInfo&) -> O { return std::string("Tessaly"); }},
        {"ApplicationCopyright", "ApplicationCategory",
         [](const AppSysInfo&) -> O { return Company().empty() ? std::string() : "Copyright (C) " + Company(); }},
        {"OSVersion", "SystemCategory",
         [](const AppSysInfo&) -> O {
             // The distribution by its own name; the kernel has a row of its own.
             const platform::SystemFacts system;
             // A missing PRETTY_NAME and an empty one are treated alike; both fall through to the
             // context's version.
             const auto& release = system.OsRelease();
             if (const auto name = release.find("PRETTY_NAME"); name != release.end() && !name->second.empty())
                 return name->second;
             return Context().OSVersion();
         }},
        {"KernelVersion", "SystemCategory", [](const AppSysInfo&) -> O { return Context().KernelVersion(); }},
        {"HasStylus", "SystemCategory", [](const AppSysInfo&) -> O { return Bool(HasStylus()); }},
        {"IsRemoteSession", "SystemCategory", [](const AppSysInfo&) -> O { return Bool(Context().IsRemoteSession()); }},
        {"VirtualMachineType", "SystemCategory",
         [](const AppSysInfo&) -> O {
             // A text instead of none keeps the row in the dialog when no virtual machine is
             // found. BuildReport reads this same row, so its value comes from the localized texts
             // as well.
             auto type = Context().VirtualMachineType();
             return type ? *type : common::Localization::GetString("NoneDetected");
         }},
        {"ProcessorCount", "SystemCategory",
         [](const AppSysInfo&) -> O { return std::to_string(platform::SystemFacts::LogicalProcessorCount()); }},
        {"ProcessorArchitecture", "SystemCategory",
         [](const AppSysInfo&) -> O {
             // An unknown machine name becomes an empty text, which ProcessorArchitecture maps to
             // "None".
             return ProcessorArchitecture(platform::SystemFacts().MachineArchitecture().value_or(""));
         }},
        {"RuntimeVersion", "SystemCategory",
         [](const AppSysInfo&) -> O { return std::string("GCC " __VERSION__ ", Qt ") + qVersion(); }},
        {"RunsAsRoot", "ProcessCategory",
         [](const AppSysInfo&) -> O { return Bool(platform::SystemFacts::IsElevated()); }},
        {"TokenElevationType", "ProcessCategory",
         [](const AppSysInfo&) -> O { return std::string(platform::SystemFacts::IsElevated() ? "Full" : "Default"); },
         false},
        {"Bitness", "SystemCategory", [](const AppSysInfo&) -> O { return GetBitness(); }},
        {"Culture", "SystemCategory",
         [](const AppSysInfo&) -> O {
             // A single culture serves both formatting and texts, so the name appears twice, as in
             // "de-DE, UI: de-DE".
             const std::string name = common::Cultures::Current().Name;
             return name + ", UI: " + name;
         }},
        {"Now", "SystemCategory",
         [](const AppSysInfo&) -> O {
             // Local and UTC time are both written in the user's current culture.
             const auto& culture = common::Cultures::Current();
             return common::FormatIn(culture, "{0:G}, Utc: {1:G}", common::DateTime::Now(), common::DateTime::UtcNow());
         }},
        {"Input", "SystemCategory",
         [](const AppSysInfo&) -> O {
             QInputMethod* method = QGuiApplication::inputMethod();
             if (method == nullptr) return std::nullopt;
             // The language is shown by its own name, as in "de / Deutsch"; if Qt has none, its
             // English name is used.
             const QLocale locale = method->locale();
             const QString name = locale.nativeLanguageName().isEmpty() ? QLocale::languageToString(locale.language())
                                                                        : locale.nativeLanguageName();
             return "\xE2\x9C\x94 " + locale.bcp47Name().toStdString() + " / " + name.toStdString();
         }},
        {"WindowMonitor", "SystemCategory", [](const AppSysInfo& info) -> O { return info.WindowMonitor(); }},
        {"DesktopDpi", "SystemCategory",
         [](const AppSysInfo&) -> O {
             // Not multiplied by the pixel ratio, unlike WindowDpi: a primary screen with 96 at
             // ratio 2 shows "96 x 96" here and 192 there.
             const QScreen* screen = QGuiApplication::primaryScreen();
             if (screen == nullptr) return std::nullopt;
             return std::to_string(static_cast<int>(screen->logicalDotsPerInchX())) + " x " +
                    std::to_string(static_cast<int>(screen->logicalDotsPerInchY()));
         }},
        {"Adapters", "SystemCategory", [](const AppSysInfo& info) -> O { return info.GetAdapters(); }},
        {"Displays", "SystemCategory", [](const AppSysInfo& info) -> O { return info.Displays(); }},
        {"FileVersion", "ApplicationCategory", [](const AppSysInfo&) -> O { return std::string(TESSALY_APP_VERSION); }},
        {"BuildVersion", "ApplicationCategory",
         [](const AppSysInfo&) -> O { return std::string(TESSALY_APP_VERSION); }},
    };
    return properties;
}

std::string AppSysInfo::ToString() const {
    // Sorting pointers leaves the shared table in its own order, which GetItems relies on. They
    // stay valid because the table is static.
    std::vector<const Property*> sorted;
    for (const Property& property : Properties())
        if (property.Listed) sorted.push_back(&property);
    std::sort(sorted.begin(), sorted.end(), [](const Property* a, const Property* b) { return a->Name < b->Name; });
    std::string text;
    for (const Property* property : sorted) {
        std::optional<std::string> value;
        try {
            // A failing fact is traced and leaves value empty, so its line still appears with
            // nothing after the colon; GetItems drops such a row instead.
            value = property->Value(*this);
        } catch (const std::exception& e) {
            TESSALY_TRACE_WARNING("Cannot read the system information item '" + property->Name + "': " + e.what());
        }
        text += property->Name + ": " + value.value_or("") + "\r\n";
    }
    SettingsProvider provider;
    {
        // Only the copy happens under the lock. The mutex is not recursive, so a provider that
        // called SetSettingsProvider while it was held would deadlock.
        std::lock_guard lock(TheProviders().Mutex);
        provider = TheProviders().Settings;
    }
    const common::PropertiesObject* settings = provider ? provider() : nullptr;
    // Without settings the text ends after the facts, with no trailing empty line.
    if (settings == nullptr) return text;
    text += "\r\n";
    // The snapshot is a sorted map: the lines come in name order.
    for (const auto& [name, value] : settings->Snapshot()) {
        // The snapshot supplies the names; the value printed is what GetNullifiedValue returns for
        // each, with none written as an empty value.
        text += name + ": " + settings->GetNullifiedValue(name).value_or("") + "\r\n";
    }
    return text;
}

// Needs no instance: it asks the window provider for the window and builds a temporary AppSysInfo
// around it.
std::vector<SysInfoItem> AppSysInfo::GetItems() {
    std::function<const QWidget*()> windowProvider;
    {
        std::lock_guard lock(TheProviders().Mutex);
        windowProvider = TheProviders().Window;
    }
    // Has to come before the lookups below, so that the texts it registers can be found.
    SettingsStrings::Register();
    // With " | " as the separator, several adapters or displays stay on one line of the dialog.
    const AppSysInfo info(windowProvider ? windowProvider() : nullptr, " | ");
    std::vector<SysInfoItem> items;
    for (const Property& property : Properties()) {
        if (!property.Listed) continue;
        std::optional<std::string> value;
        try {
            // Each row is read in its own try block, so one failing fact costs only its own row.
            value = property.Value(info);
        } catch (const std::exception& e) {
            TESSALY_TRACE_WARNING("Cannot read the system information item '" + property.Name + "': " + e.what());
            continue;
        }
        // Only none drops a row; an empty text, such as an unknown company, still gives a row with
        // an empty value.
        if (!value) continue;
        // The dialog names the facts and says yes and no in the user's language.
        if (*value == "True" || *value == "False") value = common::Localization::GetString("SysInfo" + *value);
        // The category key is looked up as it stands, while the name gets a prefix: "OSVersion"
        // becomes "SysInfoOSVersion".
        items.push_back({common::Localization::GetString(property.CategoryKey),
                         common::Localization::GetString("SysInfo" + property.Name), *value});
    }
    return items;
}

// Mixes rows from the property table with facts read directly. The keys and the JSON types are
// what readers of the report rely on, so numbers and booleans are added as such and not as text.
std::vector<common::ErrorUtilities::Fact> CrashReporter::BuildReport(const QWidget* window) {
    const AppSysInfo info(window, " | ");
    auto monitor = info.WindowMonitor();
    const platform::SystemFacts system;
    std::vector<common::ErrorUtilities::Fact> facts;
    auto add = [&](std::string key, common::Json value) { facts.emplace_back(std::move(key), std::move(value)); };
    // Reads one table row by name, listed or not. An unknown name, a value of none and any
    // exception all give an empty text, so a failing row does not stop the report.
    auto value = [&](const char* name) -> std::string {
        for (const auto& property : AppSysInfo::Properties()) {
            if (property.Name == name) {
                try {
                    return property.Value(info).value_or("");
                } catch (...) {
                    return "";
                }
            }
        }
        return "";
    };
    add("AppVersion", TESSALY_APP_VERSION);
    add("InteropVersion", value("InteropVersion"));
    add("Adapters", info.GetAdapters());
    // JSON null marks an unknown monitor, which keeps it distinct from an empty name.
    add("Monitor", monitor ? common::Json(*monitor) : common::Json(nullptr));
    add("Displays", info.Displays());
    // Turns the row's text back into a number; the empty text of a missing screen becomes 0.
    add("WindowDpi", std::atoi(value("WindowDpi").c_str()));
    add("IsRemoteSession", Context().IsRemoteSession());
    add("VirtualMachineType", value("VirtualMachineType"));
    // Turns the row's word into a JSON boolean; an empty text from a failed read counts as false.
    add("HasNonWarpAdapter", value("HasNonWarpAdapter") == "True");
    add("TextScaleFactor", 100);
    add("TokenElevationType", value("TokenElevationType"));
    // Taken from the context, not from the table's row of the same name, which prefers the
    // distribution's name; that name goes into OSDescription below.
    add("OSVersion", Context().OSVersion());
    add("64Bit", true);
    add("ProcessorCount", platform::SystemFacts::LogicalProcessorCount());
    // The compiler's version as three numbers, for example "13.2.0".
    add("Version",
        std::to_string(__GNUC__) + "." + std::to_string(__GNUC_MINOR__) + "." + std::to_string(__GNUC_PATCHLEVEL__));
    add("RuntimeIdentifier", "linux-" + platform::ProcessArchitecture());
    add("FrameworkDescription", "GNU C++ " __VERSION__);
    // "Linux" is used only when the field is absent; an empty one stays empty here, unlike in the
    // OSVersion row.
    add("OSDescription", system.OsRelease().contains("PRETTY_NAME") ? system.OsRelease().at("PRETTY_NAME") : "Linux");
    add("OSArchitecture", platform::ArchitectureName(system.MachineArchitecture().value_or("")));
    add("ProcessArchitecture", platform::ProcessArchitecture());
    // 1048576 is 1024 × 1024, so 8 GiB gives 8192. An unknown total is written as null, not 0.
    add("MemoryMB",
        system.MemoryTotalBytes() ? common::Json(*system.MemoryTotalBytes() / 1048576) : common::Json(nullptr));
    // Here this means that a Qt application object exists.
    add("UserInteractive", QGuiApplication::instance() != nullptr);
    return facts;
}

// Walks from the outer error inwards and lets each non-empty plain message replace the one before.
// An outer "Cannot open" around an inner error without a plain message therefore stays "Cannot
// open". A null pointer skips the loop and gets the fixed text below.
std::string CrashReporter::Message(std::exception_ptr exception) {
    std::string message;
    std::exception_ptr current = exception;
    // The innermost nested error's message stands for the whole chain.
    while (current) {
        try {
            // An exception_ptr cannot be inspected directly; throwing it again is how its type and
            // message are reached.
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            // In plain words: a notification names no parameter or internal type.
            if (auto plain = PlainMessage(e); !plain.empty()) message = std::move(plain);
            try {
                // Throws the nested error if there is one, and the handler below makes it the next
                // to look at. Returning normally means the chain has ended, so current is cleared
                // to leave the loop.
                std::rethrow_if_nested(e);
                current = nullptr;
            } catch (...) {
                current = std::current_exception();
            }
        } catch (...) {
            // Something not derived from std::exception has no message to read; the walk ends and
            // keeps what was found so far.
            current = nullptr;
        }
    }
    // Makes sure the notification has some text when no error in the chain gave a message.
    if (message.empty()) message = "0x80004005";
    return common::TextExtensions::Clamp(message, 64).value_or("");
}

// Returns false at each point where the desktop may lack support: no session bus, no notification
// service, or an error reply. Report then only traces it.
bool CrashReporter::Notify(const std::string& title, const std::string& body) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusInterface notifications("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                 "org.freedesktop.Notifications", bus);
    if (!notifications.isValid()) return false;
    // The argument types must match the D-Bus signature, which is why the id is written 0u: a
    // signed 0 would be sent as another type. An id of 0 replaces no earlier notification, and -1
    // leaves the display time to the service.
    QDBusReply<uint> reply = notifications.call("Notify", QStringLiteral("Tessaly"), 0u, QStringLiteral("tessaly"),
                                                QString::fromStdString(title), QString::fromStdString(body),
                                                QStringList(), QVariantMap(), -1);
    // The call waits for the answer, so a valid reply means that the service accepted the
    // notification and returned its id.
    return reply.isValid();
}

// The order matters: the error is traced and marked in the log before the file is written, so a
// trace remains even when writing fails.
std::optional<std::string> CrashReporter::Report(std::exception_ptr exception, const QWidget* window) {
    if (!exception) throw ArgumentNullError("exception");
    TESSALY_TRACE_ERROR("Unhandled error: " + common::ErrorUtilities::FullText(exception));
    if (auto log = common::DiagnosticsLog::Instance()) log->MarkException("crash", exception);
    auto path = common::ErrorUtilities::WriteErrorReport(exception, BuildReport(window));
    // Without a file there is no path to copy or announce, so the clipboard and the notification
    // are skipped.
    if (!path) return std::nullopt;
    // The notification shows the name without folder and last extension: "/home/u/report1.txt"
    // becomes "report1".
    const std::string fileName = path->stem().string();
    // The clipboard needs the Qt application object. An error before it exists, or after it is
    // gone, still produces the file and returns its path.
    if (QGuiApplication::instance() != nullptr) {
        try {
            if (QClipboard* clipboard = QGuiApplication::clipboard())
                clipboard->setText(QString::fromStdString(path->string()));
        } catch (const std::exception& e) {
            TESSALY_TRACE_WARNING(std::string("Cannot put the report path on the clipboard: ") + e.what());
        }
        if (!Notify(common::Localization::GetString("ErrorOccured", Message(exception)),
                    common::Localization::GetString("ErrorReport", fileName))) {
            TESSALY_TRACE_WARNING("Cannot show the error report notification");
        }
    }
    // Returned even if the clipboard or the notification failed, because the report itself exists.
    return path->string();
}

}  // namespace tessaly::app

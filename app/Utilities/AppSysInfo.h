#pragma once
// Facts about the machine, the displays, the process and the application: the rows of the
// system-information dialog, its copy text, and the facts of a crash report.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/ErrorUtilities.h"

class QWidget;

namespace tessaly::common {
class PropertiesObject;
}

namespace tessaly::app {

struct SysInfoItem {
    std::string Category;
    std::string Name;
    std::string Value;
    // "[Category] Name: Value".
    std::string ToString() const { return "[" + Category + "] " + Name + ": " + Value; }
};

class AppSysInfo {
public:
    using SettingsProvider = std::function<const common::PropertiesObject*()>;

    // separator none: CR LF.
    explicit AppSysInfo(const QWidget* window = nullptr, std::optional<std::string> separator = std::nullopt);

    // One fact: its property name, category key and value (none: left out). The dialog names it
    // by the text of "SysInfo" + name.
    struct Property {
        std::string Name;
        std::string CategoryKey;
        std::function<std::optional<std::string>(const AppSysInfo&)> Value;
        // False for the facts only the crash report keeps, in the form its readers expect.
        bool Listed = true;
    };
    static const std::vector<Property>& Properties();

    // A null provider is an argument error naming "provider".
    static void SetSettingsProvider(SettingsProvider provider);
    // The window whose monitor the dialog reports; set at start-up.
    static void SetWindowProvider(std::function<const QWidget*()> provider);

    // Every property sorted by name as "Name: value" lines (CR LF), then an empty line and the
    // settings' values the same way when a provider gives settings.
    std::string ToString() const;
    // The dialog rows in property order; unreadable properties are traced and left out.
    static std::vector<SysInfoItem> GetItems();

    std::string GetAdapters() const;
    static std::string GetBitness() { return "64-bit"; }
    std::optional<std::string> WindowMonitor() const;
    std::string Displays() const;
    // "x86-64", "x86", "IA-64", or "None" for any other processor.
    static std::string ProcessorArchitecture(const std::string& machine);

    const QWidget* Window() const { return window_; }
    const std::string& Separator() const { return separator_; }

private:
    const QWidget* window_;
    std::string separator_;
};

class CrashReporter {
public:
    // Traces the error, marks the diagnostics log, writes the error report to the desktop, puts
    // its path on the clipboard and shows a notification. Returns the report's path. A null error
    // is an argument error naming "exception".
    static std::optional<std::string> Report(std::exception_ptr exception, const QWidget* window);
    static std::vector<common::ErrorUtilities::Fact> BuildReport(const QWidget* window);
    // The message a user sees: the innermost meaningful message, CR LF as ". ", cut to 64 characters.
    static std::string Message(std::exception_ptr exception);
    // Shows a desktop notification (org.freedesktop.Notifications); false when none could be shown.
    static bool Notify(const std::string& title, const std::string& body);
};

}  // namespace tessaly::app

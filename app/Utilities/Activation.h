#pragma once
// Turns one activation of the application (its own start, or a later start redirected to it)
// into an ActivationMode: the file to open, whether the window stays in the background, a batch
// path and the parsed command line.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/ActivationMode.h"
#include "common/CommandLine.h"

namespace tessaly::app {

enum class ActivationKind : int { Launch = 0, File = 3, ToastNotification = 1010, CommandLineLaunch = 1021 };

// What the platform hands over: the kind, the arguments after the program (launch kinds), the
// files (file kind) or the notification's argument text, and the starting process's folder.
struct ActivationArguments {
    int Kind = static_cast<int>(ActivationKind::Launch);
    std::vector<std::string> Arguments;
    std::vector<std::string> Files;
    std::string ToastArgument;
    std::string WorkingDirectory;

    // The form a later instance sends to the first one (JSON); FromWire gives none for anything
    // that is not that form.
    std::string ToWire() const;
    static std::optional<ActivationArguments> FromWire(std::string_view text);
};

struct AppActivationMode : common::ActivationMode {
    // The parsed command line of launch kinds; none for files and notifications.
    std::shared_ptr<const common::CommandLine> CommandLine;
};

class Activation {
public:
    // A null args is an argument error naming "args". Unsupported kinds trace a warning and give
    // an empty mode.
    static AppActivationMode GetMode(const ActivationArguments* args);
    // Always false: no notification of this product carries an error report to open.
    static bool IsErrorReportToast(const ActivationArguments* args);

    // The arguments of this process, with relative paths made absolute against the working
    // folder so that another instance can open them.
    static ActivationArguments FromProcess(const std::vector<std::string>& arguments,
                                           const std::string& workingDirectory);

    static void FillFromArguments(AppActivationMode& mode, const std::vector<std::string>& arguments);
    static void FillFromFile(AppActivationMode& mode, const std::vector<std::string>& files);
    // "path=<target>" opens the target with the desktop's default handler when an export of this
    // process wrote it (ExportedPaths); any other target is refused with a trace.
    static void OpenToastPath(std::string_view argument);

    // Reading one argument text: the program's own path in front is removed, then the text is
    // split into tokens (double quotes group and are dropped; no escape character).
    static std::optional<std::string> StripProgram(std::optional<std::string_view> text);
    static std::vector<std::string> Tokenize(std::string_view text);

    // The "hdl" rule: absent false; present without a value true; else the value as a boolean
    // (true/yes/on/y/1, false/no/off/n/0, any case), anything else false.
    static bool ReadFlag(const common::CommandLine& commandLine, std::string_view name);
};

}  // namespace tessaly::app

/*
 * Turns a launch into the mode the window acts on, and carries launches between processes.
 * FromProcess captures this process's arguments, ToWire and FromWire pass them on as JSON, and
 * GetMode picks a filler by kind. Launch kinds are parsed as a command line and file kinds take
 * their first file, while a notification is acted on at once and leaves the mode empty.
 * StripProgram and Tokenize handle a launch that comes as one text instead of a list.
 */
#include "app/Utilities/Activation.h"
#include "app/Utilities/ExportedPaths.h"

#include <QDesktopServices>
#include <QUrl>
#include <filesystem>

#include "common/Diagnostics.h"
#include "common/PropertyValue.h"
#include "common/Utf8.h"
#include "platform/AsciiText.h"
#include "platform/Exceptions.h"
#include "platform/SharedLibrary.h"

namespace tessaly::app {

namespace {

// A longer array is dropped whole by StringArray, not cut to this length.
constexpr std::size_t MaximumWireArguments = 4096;

// Blank text counts as no value, so callers need to test only for a missing one.
std::optional<std::string> Nullified(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string_view trimmed = common::utf8::TrimWhiteSpace(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::vector<std::string> StringArray(const common::Json& json) {
    std::vector<std::string> values;
    if (!json.is_array() || json.size() > MaximumWireArguments) return values;
    for (const auto& item : json) {
        // Items that are not strings are skipped, so later ones move up: ["a", 1, "b"] becomes
        // "a", "b".
        if (item.is_string()) values.push_back(item.get<std::string>());
    }
    return values;
}

}  // namespace

std::string ActivationArguments::ToWire() const {
    common::Json json;
    json["kind"] = Kind;
    json["arguments"] = Arguments;
    json["files"] = Files;
    json["toast"] = ToastArgument;
    json["cwd"] = WorkingDirectory;
    return json.dump();
}

std::optional<ActivationArguments> ActivationArguments::FromWire(std::string_view text) {
    // Parsing with exceptions turned off gives a discarded value for malformed text, which the
    // next test rejects.
    common::Json json = common::Json::parse(text.begin(), text.end(), nullptr, false);
    // Only an integer kind is required. A missing or wrongly typed field leaves its member empty,
    // and an unknown kind passes here and is met by the default case of GetMode.
    if (json.is_discarded() || !json.is_object() || !json.contains("kind") || !json["kind"].is_number_integer()) {
        return std::nullopt;
    }
    ActivationArguments args;
    args.Kind = json["kind"].get<int>();
    if (json.contains("arguments")) args.Arguments = StringArray(json["arguments"]);
    if (json.contains("files")) args.Files = StringArray(json["files"]);
    if (json.contains("toast") && json["toast"].is_string()) args.ToastArgument = json["toast"].get<std::string>();
    if (json.contains("cwd") && json["cwd"].is_string()) args.WorkingDirectory = json["cwd"].get<std::string>();
    return args;
}

AppActivationMode Activation::GetMode(const ActivationArguments* args) {
    if (args == nullptr) throw ArgumentNullError("args");
    AppActivationMode mode;
    switch (static_cast<ActivationKind>(args->Kind)) {
        case ActivationKind::Launch:
        case ActivationKind::CommandLineLaunch:
            FillFromArguments(mode, args->Arguments);
            break;
        case ActivationKind::File:
            FillFromFile(mode, args->Files);
            break;
        case ActivationKind::ToastNotification:
            // The target is opened here as a side effect; the returned mode names no file for the
            // window.
            OpenToastPath(args->ToastArgument);
            break;
        default:
            TESSALY_TRACE_WARNING("Unsupported activation, kind: " + std::to_string(args->Kind) +
                                  " data: ActivationArguments");
            break;
    }
    return mode;
}

bool Activation::IsErrorReportToast(const ActivationArguments* args) {
    if (args == nullptr) throw ArgumentNullError("args");
    return false;
}

ActivationArguments Activation::FromProcess(const std::vector<std::string>& arguments,
                                            const std::string& workingDirectory) {
    ActivationArguments args;
    args.WorkingDirectory = workingDirectory;
    args.Arguments = arguments;
    const auto line = common::CommandLine::FromArguments(arguments, common::CommandLine::ApplicationSwitches());
    for (std::size_t position = 0; position < arguments.size(); ++position) {
        // The same index serves Positional and args.Arguments, so both must count arguments alike,
        // switches included. Arguments that are not positional give no path and stay unchanged.
        auto path = line.Positional(position);
        if (!path || workingDirectory.empty()) continue;
        std::filesystem::path p(*path);
        // With folder /home/u, "../a.step" becomes "/home/a.step". The path is normalised as text
        // only, so the file need not exist.
        if (p.is_relative())
            args.Arguments[position] = (std::filesystem::path(workingDirectory) / p).lexically_normal().string();
    }
    return args;
}

void Activation::FillFromArguments(AppActivationMode& mode, const std::vector<std::string>& arguments) {
    auto line = std::make_shared<common::CommandLine>(
        common::CommandLine::FromArguments(arguments, common::CommandLine::ApplicationSwitches()));
    // The first argument is the document; after a leading "--" the one behind it.
    const std::size_t first = !arguments.empty() && common::utf8::TrimWhiteSpace(arguments[0]) == "--" ? 1 : 0;
    mode.ParsingName = Nullified(line->Positional(first));
    mode.IsHeadless = ReadFlag(*line, "hdl");
    mode.BatchPath = line->GetNullifiedValue("batch");
    // Moved last, because the reads above still go through line.
    mode.CommandLine = std::move(line);
}

void Activation::FillFromFile(AppActivationMode& mode, const std::vector<std::string>& files) {
    if (files.empty()) return;
    mode.ParsingName = Nullified(files.front());
    if (!mode.ParsingName) TESSALY_TRACE_ERROR("Failed to get the path of the activated file " + files.front());
}

void Activation::OpenToastPath(std::string_view argument) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Splits at each '=' and drops blank parts: "path=/tmp/a.stl" gives "path" and "/tmp/a.stl".
    // The loop ends because start is set one past the end after the last part.
    while (start <= argument.size()) {
        std::size_t end = argument.find('=', start);
        if (end == std::string_view::npos) end = argument.size();
        std::string_view part = common::utf8::TrimWhiteSpace(argument.substr(start, end - start));
        if (!part.empty()) parts.emplace_back(part);
        start = end + 1;
    }
    // Any other shape is ignored without a trace, including "path=", which gives a single part.
    if (parts.size() != 2 || parts[0] != "path") return;
    // The argument can come from any local process: only what an export here wrote is opened.
    if (!ExportedPaths::Contains(parts[1])) {
        TESSALY_TRACE_WARNING("Notification target not opened: " + parts[1]);
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(parts[1])));
}

// Removes the first token only if it names this executable, by full path or by file name, ignoring
// case. For a program called app, "/opt/app a.step" gives "a.step". Text that starts with
// something else, or an unknown executable path, comes back unchanged; a text holding just the
// program gives none.
std::optional<std::string> Activation::StripProgram(std::optional<std::string_view> text) {
    if (!text || common::utf8::TrimWhiteSpace(*text).empty())
        return text ? std::optional<std::string>(*text) : std::nullopt;
    // Finds the first space outside quotes, so a quoted program path may contain spaces.
    bool quoted = false;
    std::size_t blank = std::string_view::npos;
    for (std::size_t i = 0; i < text->size(); ++i) {
        char c = (*text)[i];
        if (c == '"')
            quoted = !quoted;
        else if (c == ' ' && !quoted) {
            blank = i;
            break;
        }
    }
    std::string_view token = text->substr(0, blank);
    while (!token.empty() && (token.front() == '"' || token.front() == ' ')) token.remove_prefix(1);
    while (!token.empty() && (token.back() == '"' || token.back() == ' ')) token.remove_suffix(1);
    auto executable = platform::ExecutablePath();
    if (!executable) return std::string(*text);
    const std::string exe = executable->string();
    const std::string exeName = executable->filename().string();
    const std::string tokenName = std::filesystem::path(std::string(token)).filename().string();
    if (!platform::ascii::EqualsIgnoreCase(token, exe) && !platform::ascii::EqualsIgnoreCase(tokenName, exeName)) {
        return std::string(*text);
    }
    // No space means that the program was the whole text.
    if (blank == std::string_view::npos) return std::nullopt;
    std::string_view rest = text->substr(blank + 1);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    if (rest.empty()) return std::nullopt;
    return std::string(rest);
}

std::vector<std::string> Activation::Tokenize(std::string_view text) {
    std::vector<std::string> tokens;
    std::string current;
    // The started flag tells an empty quoted token from a mere run of spaces: a, two spaces, ""
    // and b give three tokens, the second one empty.
    bool started = false, quoted = false;
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
            started = true;
        } else if (c == ' ' && !quoted) {
            if (started) tokens.push_back(std::move(current));
            // A moved-from string has unspecified content, so it is cleared before reuse.
            current.clear();
            started = false;
        } else {
            current.push_back(c);
            started = true;
        }
    }
    // The last token has no space behind it. An unclosed quote also ends here, with the rest of
    // the text in one token.
    if (started) tokens.push_back(std::move(current));
    return tokens;
}

bool Activation::ReadFlag(const common::CommandLine& commandLine, std::string_view name) {
    if (!commandLine.HasArgument(name)) return false;
    auto value = commandLine.GetNullifiedValue(name);
    if (!value) return true;
    using platform::ascii::EqualsIgnoreCase;
    // Only the true words need listing, since the false words and unknown ones share the final
    // return.
    for (std::string_view yes : {"true", "yes", "on", "y", "1"}) {
        if (EqualsIgnoreCase(*value, yes)) return true;
    }
    return false;
}

}  // namespace tessaly::app

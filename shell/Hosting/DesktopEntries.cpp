/*
 * Writes, refreshes and removes the files through which a Linux desktop learns of the file types,
 * the thumbnailer and the application. Install runs its three write steps independently, counting
 * and tracing a failure instead of stopping, and then refreshes both databases, since the tools
 * read the folders just written. Uninstall deletes the same files and refreshes a database only
 * when a file of its folder went away. The scope picks the data folder, and the module path leads
 * to the programs that the entries name. An application entry is replaced or deleted only if it
 * carries the integration's mark.
 */
#include "shell/Hosting/DesktopEntries.h"

#include "common/Diagnostics.h"
#include "common/Hosting/ShellIntegrationInstaller.h"
#include "platform/ChildProcess.h"
#include "platform/Exceptions.h"
#include "platform/FileFacts.h"
#include "platform/SystemFolders.h"
#include "platform/XdgPaths.h"
#include "shell/Hosting/InstallTree.h"
#include "shell/Hosting/ShellIntegrationWriter.h"

#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

namespace tessaly::shell {

namespace fs = std::filesystem;
using Scope = DesktopEntries::Scope;

namespace {
constexpr std::string_view EntryName = "com.brennixlabs.Tessaly.desktop";

// Written whole under a temporary name, then renamed, so a reader never sees half a file.
void WriteWhole(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    // The temporary file sits beside the target, so the rename stays within one folder and
    // replaces the old file in a single step.
    auto temporary = path;
    temporary += ".tmp";
    // Clears what an interrupted run left; a link of that name is removed itself and not written
    // through.
    fs::remove(temporary);
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        // Closing flushes the buffer, so the test below also sees an error that shows only then,
        // such as a full disk.
        out.close();
        if (!out) throw IoError("Cannot write '" + temporary.string() + "'.");
    }
    // Set before the rename, so the file appears under its final name already readable by
    // everyone, whatever the process's umask.
    fs::permissions(temporary, fs::perms(0644));
    fs::rename(temporary, path);
}

// A file that cannot be opened gives empty text; IsOwnEntry then finds no mark, and the entry is
// treated as someone else's.
std::string ReadWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool IsExecutableFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error) && platform::CanExecute(path);
}

// Runs a database tool over a folder; false (traced) when it failed. A missing optional tool
// is no failure.
bool Refresh(const fs::path& tool, std::vector<std::string> arguments, const fs::path& folder, bool optional) {
    try {
        if (optional && !fs::exists(tool)) {
            TESSALY_TRACE_WARNING("No " + tool.filename().string() + " to refresh '" + folder.string() + "'");
            return true;
        }
        arguments.push_back(folder.string());
        auto code = platform::ChildProcess::Start(tool, arguments).Wait(std::chrono::seconds(120));
        // A time-out leaves the code empty, and an empty optional also differs from 0, so both
        // cases reach the throw.
        if (code != 0) {
            throw IoError(tool.filename().string() + " ended with " +
                          (code ? std::to_string(*code) : std::string("a time-out")) + ".");
        }
        return true;
    } catch (...) {
        TESSALY_TRACE_ERROR("refresh '" + folder.string() + "' failed: " + DescribeCurrentException());
        return false;
    }
}

int RefreshMime(Scope scope) {
    return Refresh("/usr/bin/update-mime-database", {}, DesktopEntries::MimeFolder(scope), false) ? 0 : 1;
}

int RefreshApplications(Scope scope) {
    return Refresh("/usr/bin/update-desktop-database", {"-q"}, DesktopEntries::ApplicationEntry(scope).parent_path(),
                   true)
               ? 0
               : 1;
}

// The mark counts only as a whole line, with a line break on both sides, so a longer line that
// contains it does not match.
bool IsOwnEntry(const fs::path& path) {
    return ReadWhole(path).find("\n" + std::string(DesktopEntries::OwnEntryMark) + "\n") != std::string::npos;
}

// The application's entry with its absolute paths and the integration's mark; an icon file, when
// given, in place of the icon theme's name.
std::string ApplicationEntryFor(const fs::path& application, const std::optional<fs::path>& icon) {
    std::istringstream lines(DesktopEntries::ApplicationEntryText);
    std::string text;
    for (std::string line; std::getline(lines, line);) {
        // The test is for the start of the line, so a TryExec line does not match here and reaches
        // its own branch.
        if (line.starts_with("Exec="))
            line = "Exec=" + DesktopEntries::ExecLine(application, "%F");
        else if (line.starts_with("TryExec="))
            line = "TryExec=" + application.string();
        else if (line.starts_with("Icon=") && icon)
            line = "Icon=" + icon->string();
        // Every line gets a line break, even a last one that had none, so the mark added below
        // stands on a line of its own as IsOwnEntry needs.
        text += line + "\n";
    }
    return text + std::string(DesktopEntries::OwnEntryMark) + "\n";
}
}  // namespace

fs::path DesktopEntries::DataFolder(Scope scope) {
    return scope == Scope::Machine ? platform::SystemRoot() / "usr/share" : platform::DataHome();
}
fs::path DesktopEntries::MimeFolder(Scope scope) {
    return DataFolder(scope) / "mime";
}
fs::path DesktopEntries::MimePackage(Scope scope) {
    return MimeFolder(scope) / "packages/tessaly-step.xml";
}
fs::path DesktopEntries::ThumbnailerEntry(Scope scope) {
    return DataFolder(scope) / "thumbnailers/tessaly.thumbnailer";
}
fs::path DesktopEntries::ApplicationEntry(Scope scope) {
    return DataFolder(scope) / "applications" / EntryName;
}
fs::path DesktopEntries::StagedThumbnailer() {
    return common::ShellIntegrationInstaller::PersistentDir() / ThumbnailerName;
}

fs::path DesktopEntries::PlaceThumbnailer(Scope scope, const fs::path& module) {
    auto prefix = InstallTree::OfLibrary(module);
    if (!prefix) {
        throw IoError("There is no thumbnailer for '" + module.string() + "': it is in no lib/tessaly folder.",
                      hresults::E_FILENOTFOUND);
    }
    auto own = *prefix / "bin" / ThumbnailerName;
    // Tested before the scope is looked at, so a missing program is neither named in an entry nor
    // staged.
    if (!IsExecutableFile(own))
        throw IoError("There is no thumbnailer '" + own.string() + "'.", hresults::E_FILENOTFOUND);
    if (scope == Scope::User) return own;
    if (!InstallTree::IsBuildTree(*prefix)) {
        fs::remove(StagedThumbnailer());  // one from an install out of the build tree
        return own;
    }
    // For the machine scope a build tree's program is copied, and the entry names the copy and not
    // the build output.
    ShellIntegrationWriter::StageCopy(own, StagedThumbnailer(), fs::perms(0755));
    return StagedThumbnailer();
}

// Gives none both for a library outside a known tree and for an application that is missing or not
// executable; Install then writes no application entry.
std::optional<fs::path> DesktopEntries::Application(const fs::path& module) {
    auto prefix = InstallTree::OfLibrary(module);
    if (!prefix || !IsExecutableFile(InstallTree::Application(*prefix))) return std::nullopt;
    return InstallTree::Application(*prefix);
}

std::optional<fs::path> DesktopEntries::IconFile(const fs::path& module) {
    auto prefix = InstallTree::OfLibrary(module);
    std::error_code error;
    if (!prefix || !InstallTree::IsBuildTree(*prefix) || !fs::is_regular_file(InstallTree::Icon(*prefix), error))
        return std::nullopt;
    return InstallTree::Icon(*prefix);
}

std::string DesktopEntries::ExecLine(const fs::path& program, std::string_view arguments) {
    // Inside double quotes the entry rules escape " ` $ and \ with a backslash, and the key file
    // escapes each backslash once more; a per cent sign is doubled.
    std::string quoted = "\"";
    // The program /opt/a$b/50% becomes "/opt/a\\$b/50%%" with its quotes: two backslashes before
    // the dollar sign and a second per cent sign. A single backslash in the path becomes four.
    for (char c : program.string()) {
        if (c == '"' || c == '`' || c == '$') quoted += "\\\\";
        if (c == '\\') quoted += "\\\\\\";
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    // The arguments are added without escaping, so field codes such as %F keep their single per
    // cent sign.
    if (!arguments.empty()) quoted.append(" ").append(arguments);
    return quoted;
}

int DesktopEntries::Install(Scope scope, const fs::path& module) {
    int failures = 0;
    auto attempt = [&failures](const fs::path& path, const std::function<void()>& step) {
        try {
            step();
        } catch (...) {
            TESSALY_TRACE_ERROR("write '" + path.string() + "' failed: " + DescribeCurrentException());
            ++failures;
        }
    };
    attempt(MimePackage(scope), [&] { WriteWhole(MimePackage(scope), MimePackageText); });
    attempt(ThumbnailerEntry(scope), [&] {
        // This throws when there is no thumbnailer, which ends the step before an entry naming a
        // missing program is written.
        auto program = PlaceThumbnailer(scope, module);
        WriteWhole(ThumbnailerEntry(scope), "[Thumbnailer Entry]\nTryExec=" + program.string() +
                                                "\nExec=" + ExecLine(program, "-s %s %i %o") +
                                                "\nMimeType=model/step;model/iges;\n");
    });
    attempt(ApplicationEntry(scope), [&] {
        auto application = Application(module);
        if (!application) {
            TESSALY_TRACE_WARNING("No application belongs to '" + module.string() +
                                  "'; no application entry is written");
            // Returning normally means a missing application is not counted as a failure.
            return;
        }
        // An installed product's own entry of the same name stays as it is.
        if (fs::exists(ApplicationEntry(scope)) && !IsOwnEntry(ApplicationEntry(scope))) return;
        WriteWhole(ApplicationEntry(scope), ApplicationEntryFor(*application, IconFile(module)));
    });
    // Each refresh adds 0 or 1, so with the three steps above the result lies between 0 and 5.
    return failures + RefreshMime(scope) + RefreshApplications(scope);
}

int DesktopEntries::Uninstall(Scope scope) {
    int failures = 0;
    bool mime = false, applications = false;
    auto remove = [&failures](const fs::path& path) {
        try {
            // True only if a file was there and is now gone. A file that was already missing gives
            // false without counting as a failure, so a second Uninstall passes quietly and
            // refreshes nothing.
            return fs::remove(path);
        } catch (...) {
            TESSALY_TRACE_ERROR("delete '" + path.string() + "' failed: " + DescribeCurrentException());
            ++failures;
            return false;
        }
    };
    mime = remove(MimePackage(scope));
    remove(ThumbnailerEntry(scope));
    // PlaceThumbnailer stages a copy for the machine scope only, so removing the user's entries
    // leaves that copy alone.
    if (scope == Scope::Machine) remove(StagedThumbnailer());
    std::error_code error;
    if (fs::is_regular_file(ApplicationEntry(scope), error) && IsOwnEntry(ApplicationEntry(scope))) {
        applications = remove(ApplicationEntry(scope));
    }
    // If the MIME package is deleted but the thumbnailer entry cannot be, the result is 1 plus the
    // outcome of the MIME refresh.
    return failures + (mime ? RefreshMime(scope) : 0) + (applications ? RefreshApplications(scope) : 0);
}

}  // namespace tessaly::shell

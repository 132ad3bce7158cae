#include "shell/Hosting/DesktopEntries.h"

#include "common/Diagnostics.h"
#include "platform/ChildProcess.h"
#include "platform/Exceptions.h"
#include "platform/SystemFolders.h"

#include <fstream>

namespace tessaly::shell {

namespace fs = std::filesystem;

namespace {
constexpr const char* MimeXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<mime-info xmlns="http://www.freedesktop.org/standards/shared-mime-info">
  <mime-type type="model/step">
    <comment>STEP model</comment>
    <glob pattern="*.step"/>
    <glob pattern="*.stp"/>
    <glob pattern="*.p21"/>
    <magic priority="60">
      <match type="string" value="ISO-10303-21;" offset="0"/>
    </magic>
  </mime-type>
</mime-info>
)";

constexpr const char* Thumbnailer = R"([Thumbnailer Entry]
TryExec=tessaly-thumbnailer
Exec=tessaly-thumbnailer -s %s %i %o
MimeType=model/step;model/iges;
)";

// Written whole under a temporary name, then renamed, so a reader never sees half a file.
void WriteWhole(const fs::path& path, const char* text) {
    fs::create_directories(path.parent_path());
    auto temporary = path;
    temporary += ".tmp";
    fs::remove(temporary);
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out) throw IoError("Cannot write '" + temporary.string() + "'.");
    }
    fs::permissions(temporary, fs::perms(0644));
    fs::rename(temporary, path);
}

int UpdateMimeDatabase() {
    try {
        auto folder = DesktopEntries::MimeFolder();
        auto code = platform::ChildProcess::Start("/usr/bin/update-mime-database", {folder.string()}).Wait(std::chrono::seconds(120));
        if (code != 0) throw IoError("update-mime-database ended with " + (code ? std::to_string(*code) : std::string("a time-out")) + ".");
        return 0;
    } catch (...) {
        TESSALY_TRACE_ERROR("mime '" + DesktopEntries::MimeFolder().string() + "' failed: " + DescribeCurrentException());
        return 1;
    }
}
}  // namespace

fs::path DesktopEntries::MimeFolder() { return platform::SystemRoot() / "usr/share/mime"; }
fs::path DesktopEntries::MimePackage() { return MimeFolder() / "packages/tessaly-step.xml"; }
fs::path DesktopEntries::ThumbnailerEntry() { return platform::SystemRoot() / "usr/share/thumbnailers/tessaly.thumbnailer"; }

int DesktopEntries::Install() {
    int failures = 0;
    for (const auto& [path, text] : {std::pair{MimePackage(), MimeXml}, std::pair{ThumbnailerEntry(), Thumbnailer}}) {
        try {
            WriteWhole(path, text);
        } catch (...) {
            TESSALY_TRACE_ERROR("write '" + path.string() + "' failed: " + DescribeCurrentException());
            ++failures;
        }
    }
    return failures + UpdateMimeDatabase();
}

int DesktopEntries::Uninstall() {
    int failures = 0;
    bool removed = false;
    for (const auto& path : {MimePackage(), ThumbnailerEntry()}) {
        try {
            removed = fs::remove(path) || removed;
        } catch (...) {
            TESSALY_TRACE_ERROR("delete '" + path.string() + "' failed: " + DescribeCurrentException());
            ++failures;
        }
    }
    return failures + (removed ? UpdateMimeDatabase() : 0);
}

}  // namespace tessaly::shell

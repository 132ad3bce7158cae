#pragma once
// The opt-in diagnostics log. Every process of the product keeps one; all share one folder with
// one switch file (diagnostics.txt) and one log file per process. It records which code site
// traced (a hash, never the text), the platform exception type and error code found in a trace,
// numbered events with short values, lifecycle marks and a context block of system facts. No
// trace text, message, file name or path ever reaches a log file.
#include "common/Diagnostics.h"
#include "common/DiagnosticsSwitch.h"
#include "common/Format.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/AppendFile.h"
#include "platform/Exceptions.h"

namespace tessaly::common {

class DiagnosticsContext;

// A line the product adds to the context block: a word and a format filled from values read
// each time the line is written.
struct ContextLine {
    using ValuesFunction = std::function<std::vector<FormatArg>()>;
    std::string Word;
    std::string Format;
    ValuesFunction Values;
    std::string ToString() const;
};

class DiagnosticsLog : public std::enable_shared_from_this<DiagnosticsLog> {
public:
    static constexpr std::uint64_t MaximumFileBytes = 4ull * 1024 * 1024;
    static constexpr std::int64_t SwitchCacheMilliseconds = 5000;
    static constexpr const char* SwitchFileName = "diagnostics.txt";

    // What a log reads besides its folder; tests replace the clocks and the context sources.
    struct Options {
        // Milliseconds of a monotonic clock (the switch cache).
        std::function<std::int64_t()> TickCount;
        // The current UTC time.
        std::function<DateTime()> UtcNow;
        // Builds the context whose facts open a new file (none: the machine's own; a null
        // result: no facts).
        std::function<std::unique_ptr<DiagnosticsContext>(std::function<void(const std::string&, std::exception_ptr)>)>
            MakeContext;
    };

    DiagnosticsLog(std::filesystem::path directoryPath, std::string productName, std::string productVersion,
                   Options options = {});
    ~DiagnosticsLog();
    DiagnosticsLog(const DiagnosticsLog&) = delete;
    DiagnosticsLog& operator=(const DiagnosticsLog&) = delete;

    // The process's single log: the first call creates and installs it (and hooks process exit,
    // unhandled exceptions and exceptions escaping pool work); every call returns it.
    static std::shared_ptr<DiagnosticsLog> Configure(const std::string& directoryPath, const std::string& productName,
                                                     const std::string& productVersion);
    // The installed log, or null.
    static std::shared_ptr<DiagnosticsLog> Instance() noexcept;

    // "IOException" for a platform exception type ("System.IO.IOException"), else "other".
    static std::string ExceptionName(std::string_view dottedTypeName);
    static std::string ExceptionName(const std::exception_ptr& exception);
    static HRESULT ExceptionHResult(const std::exception_ptr& exception);
    static std::string Hex(std::uint32_t value);
    static std::string HexId(std::uint32_t value);
    static std::optional<std::string> Gigabytes(const std::optional<std::uint64_t>& bytes);
    static std::string Field(const FormatArg& value);
    static std::string Format(std::string_view format, std::span<const FormatArg> values);
    static char Letter(DiagnosticsSeverity severity) noexcept;
    static std::string FileSafe(std::string_view text);
    // The site hash: FNV-1a over "<file>::<member>" as eight lower-case hexadecimal digits.
    static std::string SiteHash(std::string_view file, std::string_view member);
    // " <TypeSimpleName>" and " 0x<CODE>" found in a trace text; "" when neither.
    static std::string ExceptionDetail(std::string_view text);

    DiagnosticsSwitch Switch();
    DiagnosticsLevel Level();
    bool Records(DiagnosticsSeverity severity);
    // Switches recording for every process; no duration means one day.
    void Enable(DiagnosticsLevel level, std::optional<std::int64_t> durationTicks = std::nullopt);
    void Event(const DiagnosticsEvent& event, std::span<const FormatArg> values);
    void Failure(const DiagnosticsEvent& event, const std::exception_ptr& exception, std::span<const FormatArg> values);
    void Site(DiagnosticsSeverity severity, std::string_view file, std::string_view member, std::string_view text);
    void MarkException(std::string_view word, const std::exception_ptr& exception);
    void AddContext(const std::string& word, const std::string& format, ContextLine::ValuesFunction values);
    // Runs on a pool thread each time the log opens.
    void WhenRecording(std::function<void()> action);
    // Writes "<product>-diagnostics-<yyyyMMdd-HHmmss>.zip" with every log and the switch file
    // into the folder; its path, or none.
    std::optional<std::string> SaveReport(const std::string& targetDirectoryPath);
    // Closes the own file and deletes every log file of the folder.
    void Clear();
    // Bytes in all log files of the folder.
    std::uint64_t Length();
    // Writes the "end" mark and closes (process exit).
    void End();

    const std::filesystem::path& DirectoryPath() const noexcept { return directoryPath_; }
    const std::filesystem::path& LogFilePath() const noexcept { return logFilePath_; }
    const std::filesystem::path& SwitchFilePath() const noexcept { return switchFilePath_; }

private:
    struct CachedSwitch {
        DiagnosticsSwitch value;
        std::int64_t tick = 0;
    };

    std::int64_t Tick() const;
    DateTime UtcNow() const;
    std::string UptimeText() const;
    DiagnosticsSwitch ReadSwitchFile();
    void Open();
    void Close() noexcept;
    void Stop();
    void Write(DiagnosticsSeverity severity, std::string_view text);
    void Mark(std::string_view word, std::string_view detail);
    void WriteLine(const std::string& line);
    std::string LinePrefix();
    void WriteContextBlock();
    std::unique_ptr<DiagnosticsContext> MakeContext(
        std::function<void(const std::string&, std::exception_ptr)> onFailure) const;
    void WriteContextLine(const ContextLine& line);
    void QueueAction(const std::function<void()>& action);
    void RecordFailure(const std::string& name, const std::exception_ptr& exception);
    void WriteSwitch(const DiagnosticsSwitch& value);
    void DeleteOldLogs();
    std::vector<std::filesystem::path> LogFiles();
    std::string ExceptionMarkDetail(const std::exception_ptr& exception);

    std::filesystem::path directoryPath_;
    std::string productName_;
    std::string productVersion_;
    std::filesystem::path switchFilePath_;
    std::filesystem::path logFilePath_;
    std::string processName_;
    Options options_;

    std::recursive_mutex mutex_;
    platform::AppendFile writer_;
    std::uint64_t fileLength_ = 0;
    bool stopped_ = false;
    bool resumed_ = false;
    bool contextWritten_ = false;
    std::atomic<std::shared_ptr<const CachedSwitch>> cachedSwitch_;
    DateTime processStart_;
    std::vector<ContextLine> contextLines_;
    std::vector<std::function<void()>> recordingActions_;
};

}  // namespace tessaly::common

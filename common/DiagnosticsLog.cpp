/*
 * Keeps a log file per process, recording while a switch file in the same folder turns it on, and
 * packs the logs into a zip on request. Configure publishes the shared instance. Event, Failure
 * and Site first ask Records, which goes through Level to Switch; Switch rereads the switch file
 * when its cached value has aged, and opens or stops the log accordingly. Write then appends the
 * line under mutex_, which guards the writer, the counted file length and the stopped_ flag.
 * Errors met while writing go to the platform debug channel instead of the caller.
 */
#include "common/DiagnosticsLog.h"

#include "common/DiagnosticsContext.h"
#include "common/Utf8.h"
#include "platform/Clock.h"
#include "platform/DebugOutput.h"
#include "platform/ProcessInfo.h"
#include "platform/SystemFacts.h"
#include "platform/ThreadPool.h"

// Must come before pcre2.h: it maps the generic pcre2_ names to the 8-bit library, which matches
// the char strings used here.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <zip.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <sstream>
#include <system_error>

namespace tessaly::common {

namespace fs = std::filesystem;

namespace {

// The platform's debug channel: the log never reports its own failures through the facade.
void DebugFailure(std::string_view prefix, const std::exception_ptr& error = std::current_exception()) {
    // The default argument is evaluated at each call, so inside a catch block it picks up the
    // exception being handled. With no exception, the prefix is written alone.
    std::string text(prefix);
    if (error) {
        try {
            // DescribeCurrentException takes no argument, so the exception has to be made current
            // again by rethrowing it.
            std::rethrow_exception(error);
        } catch (...) {
            text += DescribeCurrentException();
        }
    }
    platform::DebugOutput(text);
}

std::atomic<std::shared_ptr<DiagnosticsLog>>& InstanceSlot() {
    // Built on first use, so a call during static initialization still finds a constructed slot.
    static std::atomic<std::shared_ptr<DiagnosticsLog>> slot;
    return slot;
}

// One compiled pattern, shared by every thread; each thread has its own match data.
class Pattern {
public:
    // A pattern that does not compile leaves code_ null without throwing; FirstGroup then reports
    // no match.
    explicit Pattern(const char* pattern) {
        int error = 0;
        PCRE2_SIZE offset = 0;
        code_ =
            pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, 0, &error, &offset, nullptr);
    }
    ~Pattern() { pcre2_code_free(code_); }
    // The destructor frees code_, so a copy would free it a second time.
    Pattern(const Pattern&) = delete;
    Pattern& operator=(const Pattern&) = delete;

    // The first group of the first match, or none.
    std::optional<std::string_view> FirstGroup(std::string_view text) const {
        if (code_ == nullptr) return std::nullopt;
        struct MatchData {
            pcre2_match_data* data = pcre2_match_data_create(4, nullptr);
            ~MatchData() { pcre2_match_data_free(data); }
        };
        // Both patterns share this per-thread buffer. That works because the result is a view into
        // the text, not into the match data.
        thread_local MatchData match;
        if (match.data == nullptr) return std::nullopt;
        int result =
            pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, match.data, nullptr);
        // The result is the highest matched group number plus one: 2 means group 1 took part, 1
        // means the whole match alone, and a negative value means no match or an error.
        if (result < 2) return std::nullopt;
        PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match.data);
        if (ovector[2] == PCRE2_UNSET) return std::nullopt;
        // The view points into the caller's text and is valid only as long as that text.
        return text.substr(ovector[2], ovector[3] - ovector[2]);
    }

private:
    pcre2_code* code_ = nullptr;
};

std::string ThreadNumberText() {
    return std::to_string(platform::CurrentThreadNumber());
}

struct ZipDeleter {
    // Discarding drops the archive without writing it, so an exception in SaveReport leaves no
    // half-made zip.
    void operator()(zip_t* archive) const { zip_discard(archive); }
};

bool IsLogFile(const fs::directory_entry& entry) {
    std::error_code ec;
    // With the error code overload, an entry that vanished or cannot be examined counts as no log
    // instead of throwing. The extension comparison is case-sensitive.
    return entry.is_regular_file(ec) && entry.path().extension() == ".log";
}

// Hooks installed once for the process's log.
void InstallProcessHooks() {
    // Configure touches the instance slot before registering this handler. Exit work runs in
    // reverse order, so the slot still exists when the handler reads it.
    std::atexit([] {
        if (auto log = DiagnosticsLog::Instance()) log->End();
    });
    // Being static, the previous handler is reachable from a lambda without captures, as a plain
    // function pointer requires. When terminate runs without an exception, the mark is the bare
    // word "crash".
    static std::terminate_handler previous = std::set_terminate([] {
        if (auto log = DiagnosticsLog::Instance()) log->MarkException("crash", std::current_exception());
        if (previous) previous();
        // A terminate handler must not return, so this covers a previous handler that is absent or
        // comes back.
        std::abort();
    });
    platform::ThreadPool::SetExceptionHook([](std::exception_ptr error) {
        if (auto log = DiagnosticsLog::Instance()) log->MarkException("unobserved", error);
    });
}

}  // namespace

std::string ContextLine::ToString() const {
    // The type name is the implementation's own spelling of the stored callable, good for
    // debugging but not stable text.
    const char* type = Values ? Values.target_type().name() : "null";
    return "ContextLine { Word = " + Word + ", Format = " + Format + ", Values = " + type + " }";
}

DiagnosticsLog::DiagnosticsLog(fs::path directoryPath, std::string productName, std::string productVersion,
                               Options options)
    : directoryPath_(std::move(directoryPath)),
      productName_(std::move(productName)),
      productVersion_(std::move(productVersion)),
      options_(std::move(options)) {
    switchFilePath_ = directoryPath_ / SwitchFileName;
    processName_ = platform::ProcessName();
    // The process id keeps simultaneous processes apart: process "editor" with id 4711 writes
    // "editor-4711.log". Nothing is created on disk until Open.
    logFilePath_ = directoryPath_ / (processName_ + "-" + std::to_string(platform::ProcessId()) + ".log");
    try {
        processStart_ = DateTime::FromUnixNanoseconds(platform::ProcessStartUnixNanoseconds());
    } catch (...) {
        DebugFailure("Cannot read when the process started: ");
        // Without a readable start time, uptime counts from the construction of the log.
        processStart_ = UtcNow();
    }
}

DiagnosticsLog::~DiagnosticsLog() {
    Close();
}

std::shared_ptr<DiagnosticsLog> DiagnosticsLog::Configure(const std::string& directoryPath,
                                                          const std::string& productName,
                                                          const std::string& productVersion) {
    auto blank = [](const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; };
    if (blank(directoryPath)) throw ArgumentError("The directory path is missing.", "directoryPath");
    if (blank(productName)) throw ArgumentError("The product name is missing.", "productName");
    // The first configuration wins: later calls get the existing log and their arguments are not
    // used.
    if (auto existing = InstanceSlot().load()) return existing;
    auto created = std::make_shared<DiagnosticsLog>(directoryPath, productName, productVersion);
    std::shared_ptr<DiagnosticsLog> expected;
    // If another thread published first, the exchange loads its log into expected, which is
    // returned below. The losing object has opened no file and installed no hooks, so dropping it
    // has no effect.
    if (InstanceSlot().compare_exchange_strong(expected, created)) {
        InstallProcessHooks();
        // Reads the switch at once, so a log that is already enabled starts here and not at the
        // first event.
        created->Switch();
        return created;
    }
    return expected;
}

std::shared_ptr<DiagnosticsLog> DiagnosticsLog::Instance() noexcept {
    return InstanceSlot().load();
}

// Gives the bare type name when the namespace starts with one of the listed prefixes, and "other"
// for the rest. "System.IO.IOException" gives "IOException", while "Editor.LoadException" and a
// name without a dot give "other".
std::string DiagnosticsLog::ExceptionName(std::string_view dottedTypeName) {
    static constexpr std::string_view prefixes[] = {"System", "Microsoft", "Windows", "WinRT"};
    auto dot = dottedTypeName.rfind('.');
    if (dot == std::string_view::npos) return "other";
    std::string_view space = dottedTypeName.substr(0, dot);
    for (auto prefix : prefixes) {
        if (space.rfind(prefix, 0) == 0) return std::string(dottedTypeName.substr(dot + 1));
    }
    return "other";
}

// The exception is rethrown to find its type. Exception carries its own dotted name and
// std::bad_alloc gets a fixed one; the remaining C++ exceptions become "other".
std::string DiagnosticsLog::ExceptionName(const std::exception_ptr& exception) {
    if (!exception) throw ArgumentNullError("exception");
    try {
        std::rethrow_exception(exception);
    } catch (const Exception& e) {
        return ExceptionName(e.TypeName());
    } catch (const std::bad_alloc&) {
        return "OutOfMemoryException";
    } catch (...) {
        return "other";
    }
}

HRESULT DiagnosticsLog::ExceptionHResult(const std::exception_ptr& exception) {
    if (!exception) throw ArgumentNullError("exception");
    try {
        std::rethrow_exception(exception);
    } catch (const Exception& e) {
        return e.HResult();
    } catch (const std::bad_alloc&) {
        return hresults::E_OUTOFMEMORY;
    } catch (const std::system_error& e) {
        // Only the generic and system categories hold errno values; a number from another category
        // would be translated into an unrelated code.
        return e.code().category() == std::generic_category() || e.code().category() == std::system_category()
                   ? HResultFromErrno(e.code().value())
                   : hresults::E_FAIL;
    } catch (...) {
        return hresults::E_FAIL;
    }
}

std::string DiagnosticsLog::Hex(std::uint32_t value) {
    // At least eight upper-case digits: 255 gives "0x000000FF".
    return common::Format("0x{0:X8}", value);
}

std::string DiagnosticsLog::HexId(std::uint32_t value) {
    // At least four digits, for short ids: 4318 gives "0x10DE".
    return common::Format("0x{0:X4}", value);
}

std::optional<std::string> DiagnosticsLog::Gigabytes(const std::optional<std::uint64_t>& bytes) {
    if (!bytes) return std::nullopt;
    // Divides by 2 to the power 30, so 17179869184 bytes give "16.0GB".
    return common::Format("{0:0.0}GB", static_cast<double>(*bytes) / 1073741824.0);
}

// Turns a value into one token, because log lines are split at spaces: "disk is full" becomes
// "disk_is_full". An empty value becomes "-", so the fields after it keep their positions.
std::string DiagnosticsLog::Field(const FormatArg& value) {
    std::string text = FormatValue(value);
    if (text.empty()) return "-";
    std::string field;
    field.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t c = utf8::Next(text, pos);
        if (utf8::IsWhiteSpace(c)) {
            field.push_back('_');
        } else {
            utf8::Append(field, c);
        }
    }
    return field;
}

std::string DiagnosticsLog::Format(std::string_view format, std::span<const FormatArg> values) {
    std::vector<FormatArg> fields;
    fields.reserve(values.size());
    // Values become finished text before the format sees them, so the spaces in a line come from
    // the format and not from a value.
    for (const auto& value : values) fields.emplace_back(Field(value));
    return FormatArgs(CultureInfo::Invariant(), format, fields);
}

char DiagnosticsLog::Letter(DiagnosticsSeverity severity) noexcept {
    switch (severity) {
        case DiagnosticsSeverity::Warning:
            return 'W';
        case DiagnosticsSeverity::Error:
            return 'E';
        default:
            return 'I';
    }
}

std::string DiagnosticsLog::FileSafe(std::string_view text) {
    static constexpr std::string_view forbidden = "\"<>|:*?\\/";
    std::string safe;
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t c = utf8::Next(text, pos);
        // "My App: 2" gives "My-App--2", one dash for each replaced character. The test for c
        // below 128 must precede the cast, which would cut a larger code point down to a char that
        // might match a forbidden one.
        if (utf8::IsWhiteSpace(c) || c < 32 ||
            (c < 128 && forbidden.find(static_cast<char>(c)) != std::string_view::npos)) {
            safe.push_back('-');
        } else {
            utf8::Append(safe, c);
        }
    }
    return safe;
}

std::string DiagnosticsLog::SiteHash(std::string_view file, std::string_view member) {
    // This is 32-bit FNV-1a; the multiplication wraps modulo 2 to the power 32 by design. Changing
    // a constant or the byte order would change the hash of every site.
    std::uint32_t hash = 2166136261u;
    auto add = [&hash](std::string_view bytes) {
        for (unsigned char byte : bytes) {
            hash ^= byte;
            hash *= 16777619u;
        }
    };
    add(file);
    // The separator keeps the pairs "ab", "c" and "a", "bc" from hashing the same bytes.
    add("::");
    add(member);
    static constexpr char digits[] = "0123456789abcdef";
    std::string text(8, '0');
    // Fills from the last digit backwards, so small hashes keep their leading zeros and the text
    // is eight digits long.
    for (int i = 7; i >= 0; --i, hash >>= 4) text[static_cast<std::size_t>(i)] = digits[hash & 0xF];
    return text;
}

// Takes just an exception type name and an eight-digit code out of free text; the rest of the
// message does not reach the log. "System.OutOfMemoryException (0x8007000e)" gives "
// OutOfMemoryException 0x8007000E", with a leading space so that Site can append it directly to
// the hash.
std::string DiagnosticsLog::ExceptionDetail(std::string_view text) {
    static const Pattern typeName(R"((?<![\w.])(?:System|Microsoft|Windows|WinRT)(?:\.\w+)*\.(\w*Exception)\b)");
    static const Pattern code(R"(\(0x([0-9A-Fa-f]{8})\))");
    std::string detail;
    if (text.empty()) return detail;
    if (auto name = typeName.FirstGroup(text)) detail.append(" ").append(*name);
    if (auto digits = code.FirstGroup(text)) {
        detail.append(" 0x");
        for (char c : *digits) detail.push_back(c >= 'a' && c <= 'f' ? static_cast<char>(c - 32) : c);
    }
    return detail;
}

std::int64_t DiagnosticsLog::Tick() const {
    return options_.TickCount ? options_.TickCount() : platform::TickCount64();
}

DateTime DiagnosticsLog::UtcNow() const {
    return options_.UtcNow ? options_.UtcNow() : DateTime::UtcNow();
}

std::string DiagnosticsLog::UptimeText() const {
    double seconds = static_cast<double>(UtcNow().UtcTicks() - processStart_.UtcTicks()) / DateTime::TicksPerSecond;
    // A clock set back after the start would give a negative uptime, which is shown as 0.0.
    return FormatValue(seconds < 0 ? 0.0 : seconds, "0.0");
}

DiagnosticsSwitch DiagnosticsLog::Switch() {
    // The common path takes no lock: the cached entry is immutable and is replaced as a whole.
    if (auto cached = cachedSwitch_.load(); cached && Tick() - cached->tick < SwitchCacheMilliseconds) {
        return cached->value;
    }
    std::lock_guard lock(mutex_);
    // Called with mutex_ held, since it may mark and close the log.
    DiagnosticsSwitch value = ReadSwitchFile();
    cachedSwitch_.store(std::make_shared<const CachedSwitch>(CachedSwitch{value, Tick()}));
    std::error_code ec;
    if (!fs::exists(logFilePath_, ec)) {
        // Someone deleted the file: the next opening starts a new one.
        Close();
        // A log stopped at its size limit may record again once its file is gone.
        stopped_ = false;
    }
    // The level is taken at the present time, so a switch whose period has run out does not open
    // the log.
    if (value.LevelAt(UtcNow()) != DiagnosticsLevel::Off && !writer_.IsOpen() && !stopped_) {
        try {
            Open();
        } catch (...) {
            DebugFailure("Cannot open the diagnostics log: ");
        }
    }
    return value;
}

DiagnosticsLevel DiagnosticsLog::Level() {
    DiagnosticsSwitch value = Switch();
    // An off switch needs no clock.
    if (value.Level() == DiagnosticsLevel::Off) return DiagnosticsLevel::Off;
    // The cached switch may have run out since it was read, so its level is worked out again on
    // each call.
    return value.LevelAt(UtcNow());
}

bool DiagnosticsLog::Records(DiagnosticsSeverity severity) {
    switch (Level()) {
        case DiagnosticsLevel::Errors:
            // The Errors level lets warnings through as well; information alone is held back.
            return severity != DiagnosticsSeverity::Information;
        case DiagnosticsLevel::Detailed:
            return true;
        default:
            return false;
    }
}

DiagnosticsSwitch DiagnosticsLog::ReadSwitchFile() {
    try {
        std::error_code ec;
        if (!fs::exists(switchFilePath_, ec)) {
            // A missing switch file means off. Stop does nothing to a log that is already closed,
            // so repeated reads are harmless.
            Stop();
            return DiagnosticsSwitch::Off();
        }
        std::ifstream in(switchFilePath_, std::ios::binary);
        if (!in) throw IoError("Cannot open the switch file", hresults::E_SHARINGVIOLATION);
        std::string text;
        // A switch file is two short lines; a huge one is not ours to read whole.
        text.resize(64 * 1024);
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        // A short file ends the read early and sets the stream's fail state, so gcount and not the
        // stream state tells how much arrived.
        text.resize(static_cast<std::size_t>(in.gcount()));
        // Drops a UTF-8 byte order mark, which some editors put at the start, before the text is
        // parsed.
        if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
        DiagnosticsSwitch value = DiagnosticsSwitch::Parse(text);
        if (value.LevelAt(UtcNow()) == DiagnosticsLevel::Off) Stop();
        return value;
    } catch (...) {
        DebugFailure("Cannot read the diagnostics switch: ");
        // An unreadable switch counts as off until the next reread, but an open log is not closed
        // for it.
        return DiagnosticsSwitch::Off();
    }
}

std::string DiagnosticsLog::LinePrefix() {
    return FormatValue(UtcNow(), "yyyy-MM-ddTHH:mm:ss.fffZ") + " " + ThreadNumberText() + " ";
}

void DiagnosticsLog::WriteLine(const std::string& line) {
    std::string bytes = line + "\r\n";
    writer_.Write(bytes);
    // Counts the bytes here, line ending included, so the size check in Write need not query the
    // file. A failed write throws before the count changes.
    fileLength_ += bytes.size();
}

// Callers hold mutex_. The order makes the file readable: header for an empty file, then the start
// or resume mark, then the context block.
void DiagnosticsLog::Open() {
    if (writer_.IsOpen()) return;
    fs::create_directories(directoryPath_);
    writer_ = platform::AppendFile(logFilePath_);
    fileLength_ = writer_.Length();
    bool wasEmpty = fileLength_ == 0;
    if (wasEmpty) {
        // The empty callback keeps a failed fact from putting a "failed" line above the header.
        auto context = MakeContext({});
        std::string osVersion = context ? context->OSVersion() : std::string();
        WriteLine("# " + productName_ + " " + productVersion_ + " " + processName_ + " " +
                  std::to_string(platform::ProcessId()) + " " + osVersion + " " + platform::ProcessArchitecture());
    }
    // "resume" means that this object has opened its log before, even if the file itself is new,
    // for example after Clear.
    Mark(resumed_ ? "resume" : "start", UptimeText());
    resumed_ = true;
    if (wasEmpty) WriteContextBlock();
    // The actions are queued on every opening, so they must tolerate running more than once.
    for (const auto& action : recordingActions_) QueueAction(action);
}

void DiagnosticsLog::Close() noexcept {
    writer_.Close();
}

// The caller holds mutex_. This leaves stopped_ alone, so a switch turned on again can reopen the
// log; only the size limit in Write sets that flag.
void DiagnosticsLog::Stop() {
    try {
        Mark("stop", UptimeText());
        Close();
    } catch (...) {
        DebugFailure("Cannot mark the diagnostics log stopped: ");
    }
}

void DiagnosticsLog::End() {
    // Takes the lock itself, unlike Stop, because the exit handler calls it from outside.
    std::lock_guard lock(mutex_);
    try {
        Mark("end", UptimeText());
        Close();
    } catch (...) {
        DebugFailure("Cannot mark the diagnostics log ended: ");
    }
}

void DiagnosticsLog::Mark(std::string_view word, std::string_view detail) {
    // A mark for a closed log is dropped without an error, which lets Stop and End run at any
    // time.
    if (!writer_.IsOpen()) return;
    std::string line = LinePrefix() + "# " + std::string(word);
    if (!detail.empty()) line.append(" ").append(detail);
    WriteLine(line);
}

void DiagnosticsLog::Write(DiagnosticsSeverity severity, std::string_view text) {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    try {
        // Opens without asking the switch; Event and Site have checked Records before they get
        // here.
        if (!writer_.IsOpen()) Open();
        // The length is tested before writing, so the last line may carry the file past the limit.
        // The next call writes "full" in place of its own text and stops the log.
        if (fileLength_ <= MaximumFileBytes) {
            WriteLine(LinePrefix() + Letter(severity) + " " + std::string(text));
        } else {
            Mark("full", "");
            Close();
            stopped_ = true;
        }
    } catch (...) {
        DebugFailure("Cannot write the diagnostics log: ");
    }
}

void DiagnosticsLog::WriteContextBlock() {
    try {
        // A failing fact calls RecordFailure while mutex_ is held, and that method locks it again,
        // so the mutex must allow relocking by the same thread.
        auto context =
            MakeContext([this](const std::string& name, std::exception_ptr error) { RecordFailure(name, error); });
        if (context) {
            for (const auto& [word, detail] : context->BlockLines()) Mark(word, detail);
        }
    } catch (...) {
        RecordFailure("context", std::current_exception());
    }
    for (const auto& line : contextLines_) WriteContextLine(line);
    // From now on AddContext writes a new line at once instead of leaving it to this block.
    contextWritten_ = true;
}

std::unique_ptr<DiagnosticsContext> DiagnosticsLog::MakeContext(
    std::function<void(const std::string&, std::exception_ptr)> onFailure) const {
    return options_.MakeContext ? options_.MakeContext(std::move(onFailure))
                                : std::make_unique<DiagnosticsContext>(std::move(onFailure));
}

void DiagnosticsLog::WriteContextLine(const ContextLine& line) {
    try {
        // The values are computed at writing time with mutex_ held, so the function must not wait
        // for another thread that is logging. If it throws, the lines after it are still written.
        std::vector<FormatArg> values = line.Values();
        Mark(line.Word, Format(line.Format, values));
    } catch (...) {
        RecordFailure(line.Word, std::current_exception());
    }
}

void DiagnosticsLog::QueueAction(const std::function<void()>& action) {
    // The weak pointer keeps a queued action from prolonging the log's life. The action runs even
    // if the log is gone; just the report of its failure is lost then.
    std::weak_ptr<DiagnosticsLog> weak = weak_from_this();
    platform::ThreadPool::Instance().Post([weak, action] {
        try {
            action();
        } catch (...) {
            if (auto self = weak.lock()) self->RecordFailure("recording", std::current_exception());
        }
    });
}

void DiagnosticsLog::RecordFailure(const std::string& name, const std::exception_ptr& exception) {
    std::string message;
    try {
        if (exception) std::rethrow_exception(exception);
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        message = "unknown exception";
    }
    // The exception's message goes to the debug channel alone; the log gets the name, type and
    // code.
    platform::DebugOutput("Diagnostics could not read '" + name + "': " + message);
    try {
        std::lock_guard lock(mutex_);
        if (!writer_.IsOpen() || stopped_) return;
        std::string typeName = exception ? ExceptionName(exception) : "other";
        HRESULT code = exception ? ExceptionHResult(exception) : hresults::E_FAIL;
        // An unknown exception from a recording action ends up as "# failed recording other
        // 0x80004005" after the line prefix.
        const FormatArg values[] = {name, typeName, Hex(static_cast<std::uint32_t>(code))};
        Mark("failed", Format("{0} {1} {2}", values));
    } catch (...) {
        DebugFailure("Cannot mark the failure in the diagnostics log: ");
    }
}

std::string DiagnosticsLog::ExceptionMarkDetail(const std::exception_ptr& exception) {
    // No exception gives an empty detail, so Mark writes its word alone. A std::bad_alloc gives
    // "OutOfMemoryException 0x8007000E".
    if (!exception) return {};
    return ExceptionName(exception) + " " + Hex(static_cast<std::uint32_t>(ExceptionHResult(exception)));
}

void DiagnosticsLog::Event(const DiagnosticsEvent& event, std::span<const FormatArg> values) {
    if (event.Code.find_first_not_of(" \t\r\n") == std::string_view::npos) return;
    // Checked before the values are formatted, so an unrecorded event costs little.
    if (!Records(event.Severity)) return;
    try {
        std::string text(event.Code);
        // Code "save" with the values "a b" and 3 gives "save a_b 3".
        for (const auto& value : values) text.append(" ").append(Field(value));
        Write(event.Severity, text);
    } catch (...) {
        RecordFailure(std::string(event.Code), std::current_exception());
    }
}

void DiagnosticsLog::Failure(const DiagnosticsEvent& event, const std::exception_ptr& exception,
                             std::span<const FormatArg> values) {
    // Thrown whether or not the log records, so a wrong call shows up with logging off too.
    if (!exception) throw ArgumentNullError("exception");
    std::vector<FormatArg> all;
    all.reserve(values.size() + 2);
    // The type and the code come ahead of the caller's values, so they sit at the same place in
    // every failure line.
    all.emplace_back(ExceptionName(exception));
    all.emplace_back(Hex(static_cast<std::uint32_t>(ExceptionHResult(exception))));
    all.insert(all.end(), values.begin(), values.end());
    Event(event, all);
}

void DiagnosticsLog::Site(DiagnosticsSeverity severity, std::string_view file, std::string_view member,
                          std::string_view text) {
    if (!Records(severity)) return;
    try {
        // The source file and member appear only as a hash, which ties lines of one site together
        // without naming it.
        Write(severity, "#" + SiteHash(file, member) + ExceptionDetail(text));
    } catch (...) {
        RecordFailure("trace", std::current_exception());
    }
}

void DiagnosticsLog::MarkException(std::string_view word, const std::exception_ptr& exception) {
    try {
        // Any level but off is enough here, as the mark has no severity. The size limit is not
        // tested either, but a log already stopped by it gets no mark.
        if (Level() == DiagnosticsLevel::Off) return;
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        if (!writer_.IsOpen()) Open();
        Mark(word, ExceptionMarkDetail(exception));
    } catch (...) {
        DebugFailure("Cannot mark the exception in the diagnostics log: ");
    }
}

void DiagnosticsLog::AddContext(const std::string& word, const std::string& format,
                                ContextLine::ValuesFunction values) {
    auto blank = [](const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; };
    if (blank(word)) throw ArgumentError("The word is missing.", "word");
    if (blank(format)) throw ArgumentError("The format is missing.", "format");
    if (!values) throw ArgumentNullError("values");
    std::lock_guard lock(mutex_);
    // Kept for later files too: each new log file repeats the line in its context block.
    contextLines_.push_back(ContextLine{word, format, std::move(values)});
    // If the block is still to come, Open will write the line; writing it here as well would
    // repeat it.
    if (writer_.IsOpen() && contextWritten_) WriteContextLine(contextLines_.back());
}

void DiagnosticsLog::WhenRecording(std::function<void()> action) {
    if (!action) throw ArgumentNullError("action");
    std::lock_guard lock(mutex_);
    recordingActions_.push_back(action);
    // An already open log has had its round of actions, so this one is queued right away.
    if (writer_.IsOpen()) QueueAction(recordingActions_.back());
}

void DiagnosticsLog::Enable(DiagnosticsLevel level, std::optional<std::int64_t> durationTicks) {
    if (level == DiagnosticsLevel::Off) {
        WriteSwitch(DiagnosticsSwitch::Off());
        return;
    }
    // Without a duration the recording lasts one day.
    DateTime until = UtcNow().AddTicks(durationTicks.value_or(DateTime::TicksPerDay));
    WriteSwitch(DiagnosticsSwitch(level, until));
    DeleteOldLogs();
}

void DiagnosticsLog::WriteSwitch(const DiagnosticsSwitch& value) {
    try {
        fs::create_directories(directoryPath_);
        fs::path temporary = switchFilePath_;
        // The new content goes to a temporary file and is renamed over the switch, so another
        // process reads the old or the new switch, not half of one. The process id keeps two
        // writers from sharing a temporary file.
        temporary += "." + std::to_string(platform::ProcessId());
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out << value.Serialize();
            // Closing flushes the buffer, so a full disk shows in the stream state before the
            // rename replaces the good file.
            out.close();
            if (!out) throw IoError("Cannot write '" + temporary.string() + "'");
        }
        fs::rename(temporary, switchFilePath_);
        std::lock_guard lock(mutex_);
        // Refreshes the cache so that this process follows the change at once instead of waiting
        // for the old entry to age.
        cachedSwitch_.store(std::make_shared<const CachedSwitch>(CachedSwitch{value, Tick()}));
        if (value.LevelAt(UtcNow()) == DiagnosticsLevel::Off) {
            Stop();
        } else if (!writer_.IsOpen() && !stopped_) {
            try {
                Open();
            } catch (...) {
                DebugFailure("Cannot open the diagnostics log: ");
            }
        }
    } catch (...) {
        DebugFailure("Cannot write the diagnostics switch: ");
    }
}

std::vector<fs::path> DiagnosticsLog::LogFiles() {
    std::vector<fs::path> files;
    try {
        std::error_code ec;
        if (!fs::is_directory(directoryPath_, ec)) return files;
        for (const auto& entry : fs::directory_iterator(directoryPath_)) {
            if (IsLogFile(entry)) files.push_back(entry.path());
        }
    } catch (...) {
        DebugFailure("Cannot list the diagnostics logs: ");
        // After a failure the list is emptied, so callers do not take a partial listing for the
        // whole folder.
        files.clear();
    }
    return files;
}

void DiagnosticsLog::DeleteOldLogs() {
    // The limit is 48 hours since the last write, so a log still in use by another process stays.
    auto limit = fs::file_time_type::clock::now() - std::chrono::hours(24) - std::chrono::hours(24);
    for (const auto& file : LogFiles()) {
        try {
            if (fs::last_write_time(file) < limit) fs::remove(file);
        } catch (...) {
            DebugFailure("Cannot delete '" + file.filename().string() + "': ");
        }
    }
}

void DiagnosticsLog::Clear() {
    std::lock_guard lock(mutex_);
    // Closed before the deletion, so later lines do not go to a removed file. The next recorded
    // event opens a new one.
    Close();
    stopped_ = false;
    for (const auto& file : LogFiles()) {
        try {
            fs::remove(file);
        } catch (...) {
            DebugFailure("Cannot delete '" + file.filename().string() + "': ");
        }
    }
}

std::uint64_t DiagnosticsLog::Length() {
    std::uint64_t total = 0;
    for (const auto& file : LogFiles()) {
        std::error_code ec;
        auto size = fs::file_size(file, ec);
        // On failure file_size returns the largest possible number, which must not reach the
        // total.
        if (!ec) total += size;
    }
    return total;
}

// Throws for a blank folder; other failures, and having no logs at all, give no value.
std::optional<std::string> DiagnosticsLog::SaveReport(const std::string& targetDirectoryPath) {
    if (targetDirectoryPath.find_first_not_of(" \t\r\n") == std::string::npos) {
        throw ArgumentError("The target folder is missing.", "targetDirectoryPath");
    }
    try {
        auto logs = LogFiles();
        if (logs.empty()) return std::nullopt;
        // The lock must last through zip_close, since libzip reads the source files there and this
        // process's log must not grow meanwhile.
        std::lock_guard lock(mutex_);  // every line is written through at once; nothing to flush
        std::string name =
            common::Format("{0}-diagnostics-{1:yyyyMMdd-HHmmss}", FileSafe(productName_), DateTime::Now()) + ".zip";
        fs::path target = fs::path(targetDirectoryPath) / name;
        int error = 0;
        // ZIP_EXCL refuses an existing file. The name is precise to the second, so a second report
        // within the same second fails instead of overwriting the first.
        std::unique_ptr<zip_t, ZipDeleter> archive(zip_open(target.c_str(), ZIP_CREATE | ZIP_EXCL, &error));
        if (!archive) {
            zip_error_t details;
            zip_error_init_with_code(&details, error);
            std::string text = zip_error_strerror(&details);
            zip_error_fini(&details);
            throw IoError("Cannot create '" + target.string() + "': " + text,
                          error == ZIP_ER_EXISTS ? hresults::E_FILEEXISTS : hresults::COR_E_IO);
        }
        std::vector<fs::path> entries = logs;
        std::error_code ec;
        if (fs::exists(switchFilePath_, ec)) entries.push_back(switchFilePath_);
        for (const auto& file : entries) {
            // A log may have been deleted by another process since it was listed.
            if (!fs::exists(file, ec)) continue;
            zip_source_t* source = zip_source_file(archive.get(), file.c_str(), 0, -1);
            if (source == nullptr) throw IoError("Cannot read '" + file.filename().string() + "'");
            zip_int64_t index = zip_file_add(archive.get(), file.filename().c_str(), source, ZIP_FL_ENC_UTF_8);
            if (index < 0) {
                // The archive takes over the source only when adding succeeds; after a failure it
                // is still ours to free.
                zip_source_free(source);
                throw IoError(std::string("Cannot add an entry: ") + zip_strerror(archive.get()));
            }
            zip_set_file_compression(archive.get(), static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0);
        }
        if (zip_close(archive.get()) != 0) {
            std::string text = zip_strerror(archive.get());
            throw IoError("Cannot write '" + target.string() + "': " + text);
        }
        // A successful zip_close has already freed the archive, so the deleter must not touch it.
        // After a failed close the handle is still valid and the deleter discards it.
        archive.release();
        return target.string();
    } catch (...) {
        DebugFailure("Cannot save the diagnostics report: ");
        return std::nullopt;
    }
}

}  // namespace tessaly::common

/*
 * Holds the recent-files list in memory and carries it to and from JSON. Options have to be
 * installed first, because loading, adding and saving ask them whether the list is enabled.
 * Loading runs the contract's reader, which swaps in a complete list; saving runs its writer,
 * which works on a copy from Entries(). Changes are made under entriesMutex_, and SaveSoon is
 * called only after the lock is released, since the writer takes that same non-recursive mutex.
 */
#include "common/History.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>

#include "common/Format.h"
#include "common/ProductInfo.h"
#include "common/Utf8.h"
#include "platform/ThreadPool.h"

namespace tessaly::common {

namespace {

// Limits for the configured maximum: AddEntry turns a setting of 5 into 10 and one of 5000 into
// 1000.
constexpr int MinimumEntries = 10;
constexpr int MaximumEntries = 1000;
constexpr int SaveDelayMs = 300;
// A bound on what one file may load; the list is clamped to the maximum on the next change.
constexpr std::size_t MaximumLoadedEntries = 100000;

std::atomic<std::shared_ptr<const HistoryOptions>>& OptionsSlot() {
    static std::atomic<std::shared_ptr<const HistoryOptions>> slot;
    return slot;
}

// The view points into the caller's string, so it must not outlive name. Equality and hashing both
// go through here, which keeps them in agreement: " /a " and "/a" share one identity.
std::optional<std::string_view> Identity(const std::optional<std::string>& name) {
    if (!name) return std::nullopt;
    std::string_view text = utf8::TrimWhiteSpace(*name);
    if (text.empty()) return std::nullopt;
    return text;
}

Json OptionalText(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

// The first key that matches without regard to case decides; a null there reads the same as an
// absent key.
std::optional<std::string> ReadOptionalText(const Json& object, const char* name) {
    for (const auto& [key, value] : object.items()) {
        if (!platform::ascii::EqualsIgnoreCase(key, name)) continue;
        if (value.is_null()) return std::nullopt;
        if (!value.is_string()) throw JsonReadError(std::string("Expected a string for ") + name + ".");
        return value.get<std::string>();
    }
    return std::nullopt;
}

std::string TimeText(const DateTime& time) {
    return Format("{0:yyyy-MM-dd'T'HH:mm:ss.FFFFFFFzzz}", time);
}

// An entry without a time keeps the constructor's default, the moment of loading. A time that is
// present but cannot be parsed throws, which abandons the whole list being read.
HistoryEntry ReadEntry(const Json& token) {
    if (!token.is_object()) throw JsonReadError("Expected start of object for HistoryEntry.");
    HistoryEntry entry(ReadOptionalText(token, "parsingName"));
    entry.DisplayName = ReadOptionalText(token, "displayName");
    if (auto text = ReadOptionalText(token, "lastVisitedTime")) {
        auto time = DateTime::TryParse(*text);
        if (!time) throw JsonReadError("The text '" + *text + "' is not a date and time.");
        entry.LastVisitedTime = *time;
    }
    return entry;
}

}  // namespace

bool operator==(const HistoryEntry& a, const HistoryEntry& b) {
    return Identity(a.ParsingName) == Identity(b.ParsingName);
}

// Entries without an identity equal one another, so they must share one hash, here 0.
std::size_t HistoryEntry::Hash() const {
    auto identity = Identity(ParsingName);
    return identity ? std::hash<std::string_view>{}(*identity) : 0;
}

int HistoryEntry::CompareTo(const HistoryEntry* other) const {
    if (other == nullptr) throw ArgumentNullError("other");
    if (LastVisitedTime != other->LastVisitedTime) return LastVisitedTime < other->LastVisitedTime ? -1 : 1;
    int order = ParsingName.value_or("").compare(other->ParsingName.value_or(""));
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

std::string HistoryEntry::ToString() const {
    return Format("{0} ({1:yyyy-MM-dd HH:mm:ss})", ParsingName.value_or(""), LastVisitedTime);
}

// Disposing has to happen in this destructor: by the time the base destructor runs, entries_ and
// its mutex are gone, and a pending save still reads them.
History::~History() {
    Dispose();
}

// The returned pointer keeps its options alive even if SetOptions replaces them meanwhile.
std::shared_ptr<const HistoryOptions> History::Options() {
    auto options = OptionsSlot().load();
    if (!options) throw InvalidOperationError("History.Options has not been set. Set it during startup.");
    return options;
}

void History::SetOptions(std::shared_ptr<const HistoryOptions> value) {
    if (!value) throw ArgumentNullError("value");
    OptionsSlot().store(std::move(value));
}

History& History::Current() {
    // The pool exists before the history, so it is still there when the history's destructor
    // flushes a pending save at exit.
    platform::ThreadPool::Instance();
    static const std::unique_ptr<History> current = Load();
    return *current;
}

std::unique_ptr<History> History::Load() {
    std::filesystem::path path =
        std::filesystem::path(ProductInfo::Current()->ConfigurationDirectoryPath()) / "history.json";
    std::unique_ptr<History> history;
    std::error_code error;
    // The error_code overload makes a failed file check count as no file instead of throwing.
    if (!Options()->DisableRecentFiles() && std::filesystem::is_regular_file(path, error)) {
        history = Deserialize(path, &Contract(), true);
    }
    if (!history) history = std::make_unique<History>();
    history->FilePath = path;
    return history;
}

const JsonContract<History>& History::Contract() {
    static const JsonContract<History> contract = JsonContract<History>().Custom(
        "Entries",
        [](History& history, const Json& token) {
            if (token.is_null()) return;
            if (!token.is_array()) throw JsonReadError("Expected start of array for Entries.");
            if (token.size() > MaximumLoadedEntries) throw JsonReadError("The history holds too many entries.");
            // Parsed into a local list first: a bad entry throws before the current list is
            // touched, and the lock covers only the move.
            std::vector<HistoryEntry> entries;
            entries.reserve(token.size());
            for (const Json& item : token) entries.push_back(ReadEntry(item));
            std::lock_guard lock(history.entriesMutex_);
            history.entries_ = std::move(entries);
        },
        [](const History& history) {
            Json entries = Json::array();
            for (const HistoryEntry& entry : history.Entries()) {
                Json item = Json::object();
                item["parsingName"] = OptionalText(entry.ParsingName);
                item["displayName"] = OptionalText(entry.DisplayName);
                item["lastVisitedTime"] = TimeText(entry.LastVisitedTime);
                entries.push_back(std::move(item));
            }
            return entries;
        });
    return contract;
}

std::vector<HistoryEntry> History::Entries() const {
    std::lock_guard lock(entriesMutex_);
    return entries_;
}

void History::Serialize(bool force, int delayMs) {
    if (!ProductInfo::Current()->IsAllowedToWriteFiles() || Options()->DisableRecentFiles()) return;
    JsonBasedSettings<History>::Serialize(&Contract(), force, delayMs);
}

// A known path keeps its place and display name in the list and takes the current time, not the
// time in the argument. A new one is appended with the time it came with.
void History::AddEntry(const HistoryEntry& entry) {
    if (!entry.ParsingName) return;
    auto options = Options();
    if (options->DisableRecentFiles()) return;
    // The test for an empty name must come first, as front() on an empty string is undefined. The
    // name is not trimmed here, so " /a" is refused.
    if (entry.ParsingName->empty() || entry.ParsingName->front() != '/') return;  // rooted paths only
    {
        std::lock_guard lock(entriesMutex_);
        auto existing = std::find(entries_.begin(), entries_.end(), entry);
        if (existing != entries_.end()) {
            existing->LastVisitedTime = DateTime::Now();
        } else {
            entries_.push_back(entry);
        }
        const std::size_t maximum =
            static_cast<std::size_t>(std::clamp(options->MaximumHistoryEntries(), MinimumEntries, MaximumEntries));
        if (entries_.size() > maximum) {
            // A sorted copy picks what to drop, so the remaining entries keep their list order.
            // With 12 entries and a maximum of 10, the copy is cut to its 2 oldest; on equal times
            // the stable sort puts the one earlier in the list first.
            std::vector<HistoryEntry> oldest = entries_;
            std::stable_sort(oldest.begin(), oldest.end(), [](const HistoryEntry& a, const HistoryEntry& b) {
                return a.LastVisitedTime < b.LastVisitedTime;
            });
            oldest.resize(entries_.size() - maximum);
            for (const HistoryEntry& old : oldest) {
                auto it = std::find(entries_.begin(), entries_.end(), old);
                if (it != entries_.end()) entries_.erase(it);
            }
        }
    }
    SaveSoon();
}

int History::Clear() {
    std::size_t count = 0;
    {
        std::lock_guard lock(entriesMutex_);
        count = entries_.size();
        entries_.clear();
    }
    if (count > 0) SaveSoon();
    return static_cast<int>(count);
}

// Walks a copy, so the file checks run without the lock. An entry is erased only if name and time
// still match the copy: one reopened in the meantime has a new time and stays.
void History::RemoveMissingEntries() {
    bool removed = false;
    for (const HistoryEntry& entry : Entries()) {
        std::error_code error;
        bool missing = !entry.ParsingName || !std::filesystem::exists(*entry.ParsingName, error);
        if (!missing) continue;
        std::lock_guard lock(entriesMutex_);
        auto it = std::find_if(entries_.begin(), entries_.end(), [&](const HistoryEntry& e) {
            return e.ParsingName == entry.ParsingName && e.LastVisitedTime == entry.LastVisitedTime;
        });
        if (it != entries_.end()) {
            entries_.erase(it);
            removed = true;
        }
    }
    if (removed) SaveSoon();
}

bool History::RemoveEntry(const std::string& parsingName) {
    // The time this constructor fills in plays no part, since equality looks at the name alone. A
    // blank name therefore matches an entry that has none.
    const HistoryEntry gone(parsingName);
    {
        std::lock_guard lock(entriesMutex_);
        auto it = std::find(entries_.begin(), entries_.end(), gone);
        if (it == entries_.end()) return false;
        entries_.erase(it);
    }
    SaveSoon();
    return true;
}

// Must be called without entriesMutex_ held. The changed flag is set before the unforced save is
// requested, and a failure is only traced, so the change in memory stands even when it cannot be
// saved.
void History::SaveSoon() {
    SetHasChanged(true);
    try {
        Serialize(false, SaveDelayMs);
    } catch (const std::exception& e) {
        TESSALY_TRACE_ERROR("Failed to save the history: " + DescribeException(e));
    }
}

}  // namespace tessaly::common

#pragma once
// The recent-files list, kept in "history.json" of the configuration folder.
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/DateTime.h"
#include "common/JsonBasedSettings.h"

namespace tessaly::common {

class HistoryEntry {
public:
    HistoryEntry() = default;
    explicit HistoryEntry(std::optional<std::string> parsingName, DateTime lastVisitedTime = DateTime::Now())
        : ParsingName(std::move(parsingName)), LastVisitedTime(lastVisitedTime) {}

    // The file's path: the identity of an entry.
    std::optional<std::string> ParsingName;
    std::optional<std::string> DisplayName;
    // Local time of the last opening, with its offset.
    DateTime LastVisitedTime = DateTime::Now();

    // Equal parsing names after trimming, compared exactly (Linux paths are case-sensitive); a
    // blank name counts as none.
    friend bool operator==(const HistoryEntry& a, const HistoryEntry& b);
    std::size_t Hash() const;
    // Older first by the instant (so a change of the UTC offset cannot reorder), then by name.
    // Null other: argument-null error "other".
    int CompareTo(const HistoryEntry* other) const;
    // "<ParsingName> (<yyyy-MM-dd HH:mm:ss>)".
    std::string ToString() const;
};

// Whether and how long the history is kept; the product installs one at start.
class HistoryOptions {
public:
    virtual ~HistoryOptions() = default;
    virtual bool DisableRecentFiles() const = 0;
    virtual int MaximumHistoryEntries() const = 0;
};

class History : public JsonBasedSettings<History> {
public:
    History() = default;
    ~History() override;

    // Throws InvalidOperationError before SetOptions.
    static std::shared_ptr<const HistoryOptions> Options();
    static void SetOptions(std::shared_ptr<const HistoryOptions> value);

    // The process's history, loaded on first use.
    static History& Current();
    // Reads "history.json" of the configuration folder; an empty history when disabled, missing
    // or unreadable. FilePath is set in every case.
    static std::unique_ptr<History> Load();

    static const JsonContract<History>& Contract();

    // A copy of the entries in list order.
    std::vector<HistoryEntry> Entries() const;

    // Saves through the settings base, only in the application and only when enabled.
    void Serialize(bool force, int delayMs);

    // Records an opening: an entry for the same path moves to the current time, else the entry
    // is appended; the oldest entries beyond the maximum (10 to 1000) go; a debounced save follows.
    void AddEntry(const HistoryEntry& entry);
    // Empties the list; returns how many entries it held.
    int Clear();
    // Drops entries whose files are gone.
    void RemoveMissingEntries();
    // Drops the entry of the path (equal as entries compare); returns whether there was one.
    bool RemoveEntry(const std::string& parsingName);

private:
    void SaveSoon();

    mutable std::mutex entriesMutex_;
    std::vector<HistoryEntry> entries_;
};

}  // namespace tessaly::common

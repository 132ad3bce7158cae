#pragma once
// A manual-reset event that the processes of one user share by name: a state word in a file
// mapped from the user's runtime folder, waited on and woken with futexes. There is no lock, so
// nothing a process holds can outlive it; a set left behind by a process that has ended reads as
// reset, so a sender that dies in the middle of a pulse wedges no listener.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly::platform {

class NamedEvent {
public:
    // Creates the event's state file, or opens it when it exists (a new event is not set).
    // `name` may carry a "Local\" or "Global\" prefix; the folder defaults to RuntimeDir().
    // Throws IoError when the file cannot be created, opened or mapped, or belongs to another user.
    static std::unique_ptr<NamedEvent> CreateOrOpen(std::string_view name, const std::filesystem::path& folder = {});

    ~NamedEvent();
    NamedEvent(const NamedEvent&) = delete;
    NamedEvent& operator=(const NamedEvent&) = delete;

    // Sets the event and wakes every waiter; a set while already set still counts as a new set.
    void Set();
    // Clears the event; waiters keep waiting.
    void Reset();
    // Whether the event is set now (without waiting).
    bool IsSet();
    // Waits until the event is set, or was set at any moment since the call began, or the timeout
    // (none: no limit) passes. Returns whether it was set.
    bool Wait(std::optional<std::chrono::milliseconds> timeout = std::nullopt);

    // The state file of an event name inside a folder.
    static std::filesystem::path StatePath(std::string_view name, const std::filesystem::path& folder);

private:
    NamedEvent(int fd, void* mapping) noexcept : fd_(fd), mapping_(mapping) {}
    std::uint32_t LoadWord() const noexcept;
    // Clears a set whose owner has ended; returns the word as it then is.
    std::uint32_t ClearAbandoned(std::uint32_t word) noexcept;

    int fd_;
    void* mapping_;
};

}  // namespace tessaly::platform

#include "platform/NamedEvent.h"

#include "platform/Exceptions.h"
#include "platform/ProcessInfo.h"
#include "platform/XdgPaths.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tessaly::platform {

namespace {

// The state file: a 32-bit word (bit 0: set; the bits above: a count of sets) and, 8 bytes on,
// the owner of the last set (process id in the low half, the low half of its start time above).
constexpr std::size_t StateSize = 64;
constexpr std::size_t OwnerOffset = 8;

std::uint32_t Generation(std::uint32_t word) {
    return word >> 1;
}

long Futex(std::uint32_t* address, int operation, std::uint32_t value, const timespec* timeout) {
    // Not FUTEX_PRIVATE_FLAG: the word lives in a shared file mapping seen by other processes.
    return ::syscall(SYS_futex, address, operation, value, timeout, nullptr, 0);
}

std::uint64_t OwnerOf(int pid) {
    auto start = LookUpProcess(pid).StartTicks;
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(start)) << 32) | static_cast<std::uint32_t>(pid);
}

std::uint64_t SelfOwner() {
    static const std::uint64_t self = OwnerOf(ProcessId());
    return self;
}

// Whether the process that made a set still runs (a zombie or a reused process id counts as ended).
bool OwnerAlive(std::uint64_t owner) {
    if (owner == 0 || owner == SelfOwner()) return true;
    auto process = LookUpProcess(static_cast<int>(owner & 0xFFFFFFFFu));
    // A process /proc cannot tell about is taken as running: a live sender is never cut short.
    if (process.Status != ProcessLookup::State::Running) return process.Status == ProcessLookup::State::Unknown;
    return static_cast<std::uint32_t>(process.StartTicks) == static_cast<std::uint32_t>(owner >> 32);
}

std::string FileNameFor(std::string_view name) {
    for (std::string_view prefix : {std::string_view("Local\\"), std::string_view("Global\\")}) {
        if (name.substr(0, prefix.size()) == prefix) {
            name.remove_prefix(prefix.size());
            break;
        }
    }
    std::string file;
    // A name that would be hidden or empty gets a leading '_'.
    if (name.empty() || name[0] == '.') file += '_';
    for (char c : name) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                     c == '-' || c == '_';
        file += plain ? c : '_';
    }
    file += ".event";
    return file;
}

}  // namespace

std::filesystem::path NamedEvent::StatePath(std::string_view name, const std::filesystem::path& folder) {
    return (folder.empty() ? RuntimeDir() : folder) / FileNameFor(name);
}

std::unique_ptr<NamedEvent> NamedEvent::CreateOrOpen(std::string_view name, const std::filesystem::path& folder) {
    if (name.empty()) throw ArgumentNullError("name");
    std::filesystem::path path = StatePath(name, folder);
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) ThrowLastErrno("Cannot open the event '" + path.string() + "'");
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        int error = errno;
        ::close(fd);
        throw IoError::FromErrno("Cannot inspect the event '" + path.string() + "'", error);
    }
    // Another user's file in a shared folder could be used to feed us pulses or to wedge us.
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        ::close(fd);
        throw IoError("The event '" + path.string() + "' belongs to another user", hresults::E_ACCESSDENIED);
    }
    // Extending to the same length never clears a state another process wrote meanwhile.
    if (info.st_size < static_cast<off_t>(StateSize) && ::ftruncate(fd, StateSize) != 0) {
        int error = errno;
        ::close(fd);
        throw IoError::FromErrno("Cannot size the event '" + path.string() + "'", error);
    }
    void* mapping = ::mmap(nullptr, StateSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapping == MAP_FAILED) {
        int error = errno;
        ::close(fd);
        throw IoError::FromErrno("Cannot map the event '" + path.string() + "'", error);
    }
    return std::unique_ptr<NamedEvent>(new NamedEvent(fd, mapping));
}

NamedEvent::~NamedEvent() {
    ::munmap(mapping_, StateSize);
    ::close(fd_);
}

namespace {
std::atomic_ref<std::uint32_t> WordOf(void* mapping) {
    return std::atomic_ref<std::uint32_t>(*static_cast<std::uint32_t*>(mapping));
}
std::atomic_ref<std::uint64_t> OwnerWordOf(void* mapping) {
    return std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(static_cast<char*>(mapping) + OwnerOffset));
}
}  // namespace

std::uint32_t NamedEvent::LoadWord() const noexcept {
    return WordOf(mapping_).load();
}

void NamedEvent::Set() {
    // The owner goes first, so a checker that sees the new set also sees its owner; the count
    // goes up on every set, so a checker's stale clear (a compare-exchange on the old word) fails.
    OwnerWordOf(mapping_).store(SelfOwner());
    auto word = WordOf(mapping_);
    std::uint32_t current = word.load();
    while (!word.compare_exchange_weak(current, ((Generation(current) + 1) << 1) | 1u)) {
    }
    Futex(static_cast<std::uint32_t*>(mapping_), FUTEX_WAKE, INT_MAX, nullptr);
}

void NamedEvent::Reset() {
    auto word = WordOf(mapping_);
    std::uint32_t current = word.load();
    while ((current & 1u) != 0 && !word.compare_exchange_weak(current, current & ~1u)) {
    }
}

std::uint32_t NamedEvent::ClearAbandoned(std::uint32_t current) noexcept {
    if ((current & 1u) == 0) return current;
    bool alive = true;
    try {
        alive = OwnerAlive(OwnerWordOf(mapping_).load());
    } catch (...) {
    }
    if (alive) return current;
    auto word = WordOf(mapping_);
    word.compare_exchange_strong(current, current & ~1u);
    return word.load();
}

bool NamedEvent::IsSet() {
    return (ClearAbandoned(LoadWord()) & 1u) != 0;
}

bool NamedEvent::Wait(std::optional<std::chrono::milliseconds> timeout) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = timeout ? Clock::now() + *timeout : Clock::time_point::max();
    std::uint32_t start = ClearAbandoned(LoadWord());
    if ((start & 1u) != 0) return true;
    for (;;) {
        timespec remaining{};
        const timespec* limit = nullptr;
        if (timeout) {
            auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
            if (left.count() <= 0) return false;
            remaining.tv_sec = static_cast<time_t>(left.count() / 1'000'000'000);
            remaining.tv_nsec = static_cast<long>(left.count() % 1'000'000'000);
            limit = &remaining;
        }
        Futex(static_cast<std::uint32_t*>(mapping_), FUTEX_WAIT, start, limit);
        std::uint32_t now = LoadWord();
        // A new count means a set happened, even when it was reset again before we looked.
        if (Generation(now) != Generation(start) || (now & 1u) != 0) return true;
    }
}

}  // namespace tessaly::platform

#pragma once
// Process-wide load limits, published as immutable snapshots, and the test of the calling
// thread's load deadline, which pool threads take over from the loading thread.
#include <cstdint>
#include <memory>
#include <string_view>

#include "scene/loading/LoadDeadline.h"

namespace tessaly::scene {

struct Mesh3DLimitValues {
    std::int32_t MaximumTriangles = 4'000'000;
    std::int32_t MaximumToolpathMoves = 400'000;
    std::int32_t MaximumSceneDepth = 32;
    std::int32_t MaximumArchiveModels = 16;
    std::int32_t MaximumArchiveEntryMegabytes = 512;
    std::int32_t MaximumLinkedSearchFiles = 20'000;

    // max(1, MaximumArchiveEntryMegabytes) MiB.
    std::int64_t MaximumArchiveEntryBytes() const {
        return static_cast<std::int64_t>(MaximumArchiveEntryMegabytes < 1 ? 1 : MaximumArchiveEntryMegabytes) << 20;
    }
    friend bool operator==(const Mesh3DLimitValues&, const Mesh3DLimitValues&) = default;
};

class Mesh3DLimits {
public:
    // The current snapshot; one read gives values that were set together.
    static Mesh3DLimitValues Current();
    // Publishes new values, each raised to at least 1.
    static void Set(const Mesh3DLimitValues& values);
    // Restores the defaults.
    static void Reset();

    static std::int32_t MaximumTriangles() { return Current().MaximumTriangles; }
    static std::int32_t MaximumToolpathMoves() { return Current().MaximumToolpathMoves; }
    static std::int32_t MaximumSceneDepth() { return Current().MaximumSceneDepth; }
    static std::int32_t MaximumArchiveModels() { return Current().MaximumArchiveModels; }
    static std::int32_t MaximumArchiveEntryMegabytes() { return Current().MaximumArchiveEntryMegabytes; }
    static std::int32_t MaximumLinkedSearchFiles() { return Current().MaximumLinkedSearchFiles; }
    static std::int64_t MaximumArchiveEntryBytes() { return Current().MaximumArchiveEntryBytes(); }

    // Arms a deadline limitTicks (100 ns each) from now as the calling thread's current one;
    // 0 or less never passes. Only the shell extension arms deadlines.
    static std::unique_ptr<LoadDeadline> BeginLoadDeadline(std::int64_t limitTicks);
    // Restores the enclosing deadline when deadline is the current one (null: argument error
    // naming "deadline"). Out-of-order ends change nothing.
    static void EndLoadDeadline(const LoadDeadline* deadline);
    // The calling thread's deadline, or null. Parallel loops capture it before they start.
    static const LoadDeadline* CurrentDeadline() noexcept;
    // False without a deadline; else the deadline's latched test.
    static bool IsPastDeadline() noexcept;
    // Throws TimeoutError "<what> stopped at the load's time limit" once IsPastDeadline.
    static void StopAtDeadline(std::string_view what);
};

// Makes a deadline that a loading thread took with CurrentDeadline the calling thread's current one
// for its lifetime (null: none), so that the deadline tests in the work a pool thread runs for that
// load see it; the thread's own current deadline comes back after.
class WorkerDeadline {
public:
    explicit WorkerDeadline(const LoadDeadline* deadline) noexcept;
    ~WorkerDeadline();
    WorkerDeadline(const WorkerDeadline&) = delete;
    WorkerDeadline& operator=(const WorkerDeadline&) = delete;

private:
    const LoadDeadline* previous_;
};

// Sets limits for its lifetime and restores the previous ones (tests, bounded tools).
class ScopedMesh3DLimits {
public:
    explicit ScopedMesh3DLimits(const Mesh3DLimitValues& values) : previous_(Mesh3DLimits::Current()) {
        Mesh3DLimits::Set(values);
    }
    ~ScopedMesh3DLimits() { Mesh3DLimits::Set(previous_); }
    ScopedMesh3DLimits(const ScopedMesh3DLimits&) = delete;
    ScopedMesh3DLimits& operator=(const ScopedMesh3DLimits&) = delete;

private:
    Mesh3DLimitValues previous_;
};

}  // namespace tessaly::scene

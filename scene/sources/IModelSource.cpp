#include "scene/sources/IModelSource.h"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>

#include "common/Format.h"
#include "platform/Exceptions.h"
#include "scene/loading/Mesh3DLimits.h"

namespace tessaly::scene {

namespace {
// Small enough that a deadline is seen within milliseconds, even while inflating.
constexpr std::size_t Chunk = std::size_t{4} << 20;
// What one pool thread reads of a large local file at a time.
constexpr std::size_t ParallelChunk = std::size_t{1} << 20;

[[noreturn]] void ThrowTooLarge(const std::string& name, std::int64_t limit) {
    throw IoError(common::Format("'{0}' holds more than {1:N0} bytes, the limit for one model", name, limit));
}

// Fills the buffer's room from the stream in chunks; false when the stream ended first.
bool Fill(platform::Stream& stream, platform::ByteBuffer& buffer, const std::string& name) {
    while (!buffer.Room().empty()) {
        Mesh3DLimits::StopAtDeadline("reading '" + name + "'");
        auto room = buffer.Room();
        std::size_t n = stream.Read(room.first(std::min(room.size(), Chunk)));
        if (n == 0) return false;
        buffer.Commit(n);
    }
    return true;
}

// Fills the buffer's room from a local file a chunk per pool thread, under the loading thread's
// deadline; false when the file ended first. The position moves past what was read.
bool FillInParallel(platform::FileStream& file, platform::ByteBuffer& buffer, const std::string& name) {
    const auto room = buffer.Room();
    const std::int64_t start = file.Position();
    const std::size_t chunks = (room.size() + ParallelChunk - 1) / ParallelChunk;
    const LoadDeadline* deadline = Mesh3DLimits::CurrentDeadline();
    std::atomic<bool> ended{false};
    tbb::this_task_arena::isolate([&] {
        tbb::parallel_for(std::size_t{0}, chunks, [&](std::size_t k) {
            WorkerDeadline adopted(deadline);
            Mesh3DLimits::StopAtDeadline("reading '" + name + "'");
            auto part = room.subspan(k * ParallelChunk, std::min(ParallelChunk, room.size() - k * ParallelChunk));
            while (!part.empty() && !ended.load(std::memory_order_relaxed)) {
                const std::size_t n = file.ReadAt(start + static_cast<std::int64_t>(part.data() - room.data()), part);
                if (n == 0) ended.store(true, std::memory_order_relaxed);
                part = part.subspan(n);
            }
        });
    });
    if (ended.load()) return false;
    buffer.Commit(room.size());
    file.Seek(start + static_cast<std::int64_t>(room.size()));
    return true;
}

bool AtEnd(platform::Stream& stream) {
    std::uint8_t probe;
    return stream.Read(std::span(&probe, 1)) == 0;
}
}  // namespace

platform::SharedBytes ReadAllBytesBounded(platform::Stream& stream, std::int64_t limit, const std::string& name,
                                          std::int64_t declaredSize) {
    if (auto* memory = dynamic_cast<platform::MemoryStream*>(&stream)) {
        const auto length = static_cast<std::size_t>(memory->Length());
        const auto start = static_cast<std::size_t>(std::min<std::int64_t>(memory->Position(), memory->Length()));
        if (static_cast<std::int64_t>(length - start) > limit) ThrowTooLarge(name, limit);
        memory->Seek(memory->Length());
        return memory->Bytes().Slice(start, length - start);
    }
    if (stream.CanSeek()) {
        std::int64_t remaining = std::max<std::int64_t>(0, stream.Length() - stream.Position());
        if (remaining > limit) ThrowTooLarge(name, limit);
        platform::ByteBuffer buffer(static_cast<std::size_t>(remaining));
        // A large local file is read by several threads at once.
        auto* file = dynamic_cast<platform::FileStream*>(&stream);
        const bool filled =
            file && buffer.Room().size() > 2 * Chunk ? FillInParallel(*file, buffer, name) : Fill(stream, buffer, name);
        if (!filled)
            throw EndOfStreamError("'" + name + "' ended before its " + std::to_string(remaining) + " bytes were read");
        return platform::ByteBuffer::Share(std::move(buffer));
    }
    if (declaredSize > 0 && declaredSize <= limit) {
        platform::ByteBuffer buffer(static_cast<std::size_t>(declaredSize));
        Fill(stream, buffer, name);
        if (!buffer.Room().empty()) {
            throw EndOfStreamError(common::Format("'{0}' ended after {1:N0} of the {2:N0} bytes it declares", name,
                                                  static_cast<std::int64_t>(buffer.size()), declaredSize));
        }
        if (!AtEnd(stream))
            throw IoError(common::Format("'{0}' holds more than the {1:N0} bytes it declares", name, declaredSize));
        return platform::ByteBuffer::Share(std::move(buffer));
    }
    // Unknown length: the storage doubles in place and stops one byte past the limit.
    platform::ByteBuffer buffer;
    const auto ceiling = static_cast<std::size_t>(limit) + 1;
    for (;;) {
        buffer.Reserve(std::min(ceiling, std::max<std::size_t>(Chunk, buffer.capacity() * 2)));
        if (!Fill(stream, buffer, name)) break;
        if (buffer.size() >= ceiling) ThrowTooLarge(name, limit);
    }
    return platform::ByteBuffer::Share(std::move(buffer));
}

platform::SharedBytes IModelSource::ReadAllBytes() const {
    auto stream = Open();
    if (!stream) throw IoError("'" + Name() + "' gave no stream");
    return ReadAllBytesBounded(*stream, Mesh3DLimits::MaximumArchiveEntryBytes(), Name());
}

}  // namespace tessaly::scene

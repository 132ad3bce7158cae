/*
 * Gathers bytes in a string until an append would pass the limit, then moves them to a temporary
 * file that takes that append and the later ones. Reading back uses whichever of the two holds the
 * content, and the running byte count tells it when to stop.
 */
#include "export/base/detail/SpillBuffer.h"

#include <cerrno>
#include <vector>

#include "platform/Exceptions.h"

namespace tessaly::exporting::detail {

namespace {
constexpr std::size_t FileBufferSize = std::size_t{1} << 20;
}

void SpillBuffer::Spill() {
    // An unnamed file that the system removes when it is closed, also after a crash.
    std::FILE* file = std::tmpfile();
    if (!file) throw IoError::FromErrno("Cannot create a temporary file", errno);
    file_.reset(file);
    // The buffer has to be set before the first read or write on the stream.
    std::setvbuf(file, nullptr, _IOFBF, FileBufferSize);
    if (!memory_.empty() && std::fwrite(memory_.data(), 1, memory_.size(), file) != memory_.size())
        throw IoError::FromErrno("Cannot write a temporary file", errno);
    // Swapping with an empty string gives the memory back, while clear() may keep the capacity.
    std::string().swap(memory_);
}

void SpillBuffer::Append(std::string_view bytes) {
    if (bytes.empty()) return;
    // Content that exactly fills the limit stays in memory; one byte more moves it.
    if (!file_ && memory_.size() + bytes.size() > memoryLimit_) Spill();
    if (file_) {
        if (std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size())
            throw IoError::FromErrno("Cannot write a temporary file", errno);
    } else {
        memory_.append(bytes);
    }
    size_ += bytes.size();
}

void SpillBuffer::ForEachChunk(const std::function<void(std::string_view)>& sink) const {
    if (!file_) {
        if (!memory_.empty()) sink(memory_);
        return;
    }
    std::FILE* file = file_.get();
    // The flush and seek are needed because the stream may have just been written to.
    if (std::fflush(file) != 0 || std::fseek(file, 0, SEEK_SET) != 0)
        throw IoError::FromErrno("Cannot read a temporary file", errno);
    std::vector<char> chunk(FileBufferSize);
    std::uint64_t left = size_;
    while (left > 0) {
        const std::size_t want = left < chunk.size() ? static_cast<std::size_t>(left) : chunk.size();
        const std::size_t got = std::fread(chunk.data(), 1, want, file);
        if (got == 0) throw IoError::FromErrno("Cannot read a temporary file", errno ? errno : EIO);
        sink(std::string_view(chunk.data(), got));
        left -= got;
    }
    // Later appends go to the end again.
    if (std::fseek(file, 0, SEEK_END) != 0) throw IoError::FromErrno("Cannot read a temporary file", errno);
}

}  // namespace tessaly::exporting::detail

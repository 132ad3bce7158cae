#pragma once
// Append-only bytes that stay in memory up to a limit and then move to an anonymous temporary
// file, so that a writer holding a large section does not grow the process with it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tessaly::exporting::detail {

class SpillBuffer {
public:
    static constexpr std::size_t DefaultMemoryLimit = std::size_t{8} << 20;

    explicit SpillBuffer(std::size_t memoryLimit = DefaultMemoryLimit) : memoryLimit_(memoryLimit) {}

    // Throws IoError when the temporary file cannot be made or written.
    void Append(std::string_view bytes);
    std::uint64_t Size() const noexcept { return size_; }
    bool IsSpilled() const noexcept { return file_ != nullptr; }
    // Hands the content to `sink` in order, in chunks.
    void ForEachChunk(const std::function<void(std::string_view)>& sink) const;

private:
    struct FileCloser {
        void operator()(std::FILE* file) const noexcept { std::fclose(file); }
    };

    void Spill();

    std::size_t memoryLimit_;
    std::string memory_;
    std::unique_ptr<std::FILE, FileCloser> file_;
    std::uint64_t size_ = 0;
};

}  // namespace tessaly::exporting::detail

#pragma once
// Bytes that readers share without copying, and the storage a reader fills them into.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tessaly::platform {

// A read-only view of bytes together with whatever keeps them alive.
class SharedBytes {
public:
    SharedBytes() noexcept = default;
    SharedBytes(std::shared_ptr<const void> owner, std::span<const std::uint8_t> bytes) noexcept
        : owner_(std::move(owner)), bytes_(bytes) {}
    SharedBytes(std::vector<std::uint8_t> bytes);  // NOLINT: owning a vector's bytes is lossless

    const std::uint8_t* data() const noexcept { return bytes_.data(); }
    std::size_t size() const noexcept { return bytes_.size(); }
    bool empty() const noexcept { return bytes_.empty(); }
    const std::uint8_t* begin() const noexcept { return bytes_.data(); }
    const std::uint8_t* end() const noexcept { return bytes_.data() + bytes_.size(); }
    std::span<const std::uint8_t> Span() const noexcept { return bytes_; }
    operator std::span<const std::uint8_t>() const noexcept { return bytes_; }
    const std::shared_ptr<const void>& Owner() const noexcept { return owner_; }
    // A part of these bytes, kept alive by the same owner.
    SharedBytes Slice(std::size_t offset, std::size_t count) const noexcept {
        return {owner_, bytes_.subspan(offset, count)};
    }

private:
    std::shared_ptr<const void> owner_;
    std::span<const std::uint8_t> bytes_;
};

// Storage that a reader fills once: private anonymous memory that the program never zero-fills.
// Growing it lets the kernel move the pages, so bytes already read are never copied.
class ByteBuffer {
public:
    ByteBuffer() noexcept = default;
    // Throws std::bad_alloc when the memory cannot be had.
    explicit ByteBuffer(std::size_t capacity);
    ~ByteBuffer();
    ByteBuffer(ByteBuffer&& other) noexcept;
    ByteBuffer& operator=(ByteBuffer&& other) noexcept;

    std::size_t size() const noexcept { return size_; }
    std::size_t capacity() const noexcept { return capacity_; }
    std::span<const std::uint8_t> Bytes() const noexcept { return {data_, size_}; }
    // The part not yet written.
    std::span<std::uint8_t> Room() noexcept { return {data_ + size_, capacity_ - size_}; }
    // Counts n more bytes of Room as written.
    void Commit(std::size_t n) noexcept { size_ += n <= capacity_ - size_ ? n : capacity_ - size_; }
    // Makes the capacity at least `capacity`, keeping what was written (std::bad_alloc on failure).
    void Reserve(std::size_t capacity);
    // The written bytes, shared read-only from now on; the unused tail is given back.
    static SharedBytes Share(ByteBuffer buffer);

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    std::size_t mapped_ = 0;
};

}  // namespace tessaly::platform

/*
 * Keeps bytes alive for shared readers, either in a vector moved to the heap or in a ByteBuffer's
 * own mapping. A reader reserves memory, writes into Room, commits what it wrote and finally calls
 * Share, which trims the mapping and moves it into a shared owner. The mapped size, always whole
 * pages, is tracked apart from the usable capacity because unmapping and remapping need it.
 */
#include "platform/SharedBytes.h"

#include <sys/mman.h>

#include <new>
#include <utility>

namespace tessaly::platform {

namespace {
constexpr std::size_t Page = 4096;

std::size_t WholePages(std::size_t bytes) {
    // Masking works because Page is a power of two: 5000 becomes 8192, while 4096 and 0 stay as
    // they are.
    return (bytes + Page - 1) & ~(Page - 1);
}
}  // namespace

SharedBytes::SharedBytes(std::vector<std::uint8_t> bytes) {
    auto owner = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    // The view is taken from the vector in its final place, and before owner is moved from.
    bytes_ = *owner;
    owner_ = std::move(owner);
}

ByteBuffer::ByteBuffer(std::size_t capacity) {
    Reserve(capacity);
}

ByteBuffer::~ByteBuffer() {
    if (data_ != nullptr) ::munmap(data_, mapped_);
}

// The source is left empty, so its destructor does not unmap the pages now owned here.
ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
    if (this != &other) {
        if (data_ != nullptr) ::munmap(data_, mapped_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        mapped_ = std::exchange(other.mapped_, 0);
    }
    return *this;
}

void ByteBuffer::Reserve(std::size_t capacity) {
    if (capacity <= capacity_) return;
    if (capacity > SIZE_MAX - Page) throw std::bad_alloc();
    const std::size_t pages = WholePages(capacity);
    // mremap may move the mapping, so spans obtained from Bytes or Room before growing must not be
    // used afterwards.
    void* memory = data_ == nullptr ? ::mmap(nullptr, pages, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                    : ::mremap(data_, mapped_, pages, MREMAP_MAYMOVE);
    // No member has changed yet, so after a failure the buffer still holds its old mapping and
    // bytes.
    if (memory == MAP_FAILED) throw std::bad_alloc();
    // No huge-page advice: on a busy machine each huge page can stall in compaction, which cost
    // a fresh process more than the faults it saves.
    data_ = static_cast<std::uint8_t*>(memory);
    mapped_ = pages;
    capacity_ = capacity;
}

SharedBytes ByteBuffer::Share(ByteBuffer buffer) {
    if (buffer.size_ == 0) return {};
    // With 5000 bytes written in a 16384-byte mapping, 8192 are kept and the last 8192 unmapped.
    const std::size_t kept = WholePages(buffer.size_);
    if (kept < buffer.mapped_) {
        ::munmap(buffer.data_ + kept, buffer.mapped_ - kept);
        // The destructor unmaps this many bytes; the old value would reach into addresses the
        // system may have reused.
        buffer.mapped_ = kept;
    }
    buffer.capacity_ = buffer.size_;
    auto owner = std::make_shared<const ByteBuffer>(std::move(buffer));
    std::span<const std::uint8_t> bytes = owner->Bytes();
    return {std::move(owner), bytes};
}

}  // namespace tessaly::platform

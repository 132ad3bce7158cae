#pragma once
// A read-only collection filled from a generator on demand. Every walk shares the elements
// made so far; each element is pulled from the generator once. A failure of the generator
// reaches the walk that asked, and the elements made before it stay.
#include <cstddef>
#include <functional>
#include <iterator>
#include <optional>
#include <vector>

#include "platform/Exceptions.h"

namespace tessaly::rar {

template <class T>
class LazyReadOnlyCollection {
public:
    // Returns the next element, or none when the source is exhausted.
    using Generator = std::function<std::optional<T>()>;

    explicit LazyReadOnlyCollection(Generator source) : source_(std::move(source)) {}
    LazyReadOnlyCollection(const LazyReadOnlyCollection&) = delete;
    LazyReadOnlyCollection& operator=(const LazyReadOnlyCollection&) = delete;

    // Makes sure element `index` exists if the source can give it; false past the end.
    bool TryLoad(std::size_t index) {
        while (index >= items_.size()) {
            if (fullyLoaded_) return false;
            std::optional<T> next = source_();
            if (!next) {
                fullyLoaded_ = true;
                return false;
            }
            items_.push_back(std::move(*next));
        }
        return true;
    }

    const T& At(std::size_t index) {
        if (!TryLoad(index)) throw ArgumentOutOfRangeError("index");
        return items_[index];
    }

    void EnsureFullyLoaded() {
        while (TryLoad(items_.size())) {
        }
    }
    std::size_t Count() {
        EnsureFullyLoaded();
        return items_.size();
    }
    bool Contains(const T& item) {
        EnsureFullyLoaded();
        for (const auto& i : items_) {
            if (i == item) return true;
        }
        return false;
    }
    bool IsReadOnly() const { return true; }
    bool IsFullyLoaded() const { return fullyLoaded_; }
    // The elements made so far, without pulling more.
    const std::vector<T>& Loaded() const { return items_; }

    class Iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = const T*;
        using reference = const T&;

        Iterator() = default;
        Iterator(LazyReadOnlyCollection* owner, std::size_t index) : owner_(owner), index_(index) {}
        const T& operator*() const { return owner_->At(index_); }
        const T* operator->() const { return &owner_->At(index_); }
        Iterator& operator++() {
            ++index_;
            return *this;
        }
        // An iterator equals the end once its collection has no element at its position.
        bool operator==(const Iterator& other) const {
            const bool atEnd = owner_ == nullptr || !owner_->TryLoad(index_);
            const bool otherAtEnd = other.owner_ == nullptr || !other.owner_->TryLoad(other.index_);
            if (atEnd || otherAtEnd) return atEnd == otherAtEnd;
            return owner_ == other.owner_ && index_ == other.index_;
        }

    private:
        LazyReadOnlyCollection* owner_ = nullptr;
        std::size_t index_ = 0;
    };

    Iterator begin() { return Iterator(this, 0); }
    Iterator end() { return Iterator(); }

private:
    Generator source_;
    std::vector<T> items_;
    bool fullyLoaded_ = false;
};

}  // namespace tessaly::rar

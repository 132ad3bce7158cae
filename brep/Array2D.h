#pragma once
// A dense two-dimensional array stored row by row: element (i, j) at i * Columns + j.
#include <cstddef>
#include <vector>

#include "platform/Exceptions.h"

namespace tessaly::brep {

template <typename T>
class Array2D {
public:
    Array2D() = default;
    Array2D(std::size_t rows, std::size_t columns, T value = T())
        : rows_(rows), columns_(columns), values_(rows * columns, value) {}
    // Takes row-by-row values; their count must be rows * columns.
    Array2D(std::size_t rows, std::size_t columns, std::vector<T> values)
        : rows_(rows), columns_(columns), values_(std::move(values)) {
        if (values_.size() != rows * columns)
            throw ArgumentError("The value count does not match the shape.", "values");
    }

    std::size_t Rows() const noexcept { return rows_; }
    std::size_t Columns() const noexcept { return columns_; }
    bool Empty() const noexcept { return values_.empty(); }
    const T& operator()(std::size_t i, std::size_t j) const { return values_[i * columns_ + j]; }
    T& operator()(std::size_t i, std::size_t j) { return values_[i * columns_ + j]; }
    const T* Row(std::size_t i) const { return values_.data() + i * columns_; }
    const std::vector<T>& Values() const noexcept { return values_; }

private:
    std::size_t rows_ = 0;
    std::size_t columns_ = 0;
    std::vector<T> values_;
};

}  // namespace tessaly::brep

#pragma once
// Filled polygons of a projection. A projection of a large model holds millions of them, so
// their points live in one list (MeshShapeList) and a shape is a light view into it: a shape is
// valid while its list lives and is not changed.
#include <cstdint>
#include <span>
#include <vector>

#include "scene/model/Vector.h"

namespace tessaly::exporting {

class MeshShapeList;

namespace detail {
// Iterates an owner's elements by index (owner[index] gives the value).
template <class Owner, class Value>
class IndexIterator {
public:
    using value_type = Value;
    using difference_type = std::ptrdiff_t;
    IndexIterator() = default;
    IndexIterator(const Owner* owner, std::size_t index) : owner_(owner), index_(index) {}
    Value operator*() const { return (*owner_)[index_]; }
    IndexIterator& operator++() {
        ++index_;
        return *this;
    }
    IndexIterator operator++(int) {
        auto copy = *this;
        ++index_;
        return copy;
    }
    friend bool operator==(const IndexIterator& a, const IndexIterator& b) { return a.index_ == b.index_; }

private:
    const Owner* owner_ = nullptr;
    std::size_t index_ = 0;
};
}  // namespace detail

// One filled polygon: closed loops of screen points. Outer loops run counter-clockwise on
// screen (y down: positive signed area in x-right, y-down terms) and holes clockwise, so the
// nonzero and even-odd fill rules give the same picture, and shapes of one colour drawn as one
// path stay whole where they overlap.
class MeshProjectedShape {
public:
    class LoopRange {
    public:
        std::size_t size() const noexcept { return count_; }
        bool empty() const noexcept { return count_ == 0; }
        std::span<const scene::Vector2> operator[](std::size_t index) const;

        using iterator = detail::IndexIterator<LoopRange, std::span<const scene::Vector2>>;
        iterator begin() const { return {this, 0}; }
        iterator end() const { return {this, count_}; }

    private:
        friend class MeshProjectedShape;
        LoopRange(const MeshShapeList* list, std::uint32_t first, std::uint32_t count)
            : list_(list), first_(first), count_(count) {}
        const MeshShapeList* list_;
        std::uint32_t first_;
        std::uint32_t count_;
    };

    LoopRange Loops() const;
    // The smallest depth of its triangles (nearest).
    float Depth() const;
    scene::Vector4 Color() const;
    // The scene part its triangles belong to; -1 for none.
    std::int32_t Part() const;

    // Width of the stroke in the shape's own colour that closes the hair-line gaps between
    // neighbouring shapes: min(limit, 0.4 x |twice the signed area| / perimeter); 0 for a
    // shape without perimeter.
    float Seam(float limit) const;
    // Width of the seam that the drawing writers stroke around the shape, in drawing units, so
    // that it grows with the drawing when zoomed: Seam(MaximumSeam), and at least MinimumSeam
    // so that slivers side by side cover the blend of their anti-aliased edges too; 0 for a
    // shape without perimeter.
    float DrawnSeam() const;
    static constexpr float MinimumSeam = 0.75f, MaximumSeam = 1;

private:
    friend class MeshShapeList;
    MeshProjectedShape(const MeshShapeList* list, std::size_t index) : list_(list), index_(index) {}
    const MeshShapeList* list_;
    std::size_t index_;
};

class MeshShapeList {
public:
    struct Record {
        std::uint32_t FirstLoop = 0;
        std::uint32_t LoopCount = 0;
        float Depth = 0;
        scene::Vector4 Color;
        std::int32_t Part = -1;
    };

    std::size_t size() const noexcept { return records_.size(); }
    bool empty() const noexcept { return records_.empty(); }
    MeshProjectedShape operator[](std::size_t index) const { return {this, index}; }

    using iterator = detail::IndexIterator<MeshShapeList, MeshProjectedShape>;
    iterator begin() const { return {this, 0}; }
    iterator end() const { return {this, size()}; }

    // Starts a shape; the loops added next belong to it.
    void BeginShape(scene::Vector4 color, float depth, std::int32_t part = -1);
    // Adds a loop to the last shape begun.
    void AddLoop(std::span<const scene::Vector2> points);
    // A shape of one loop.
    void AddShape(std::span<const scene::Vector2> loop, scene::Vector4 color, float depth, std::int32_t part = -1) {
        BeginShape(color, depth, part);
        AddLoop(loop);
    }
    // Removes the last shape begun when no loop was added to it.
    void DropEmpty();
    // Appends every shape of another list, in its order.
    void Append(const MeshShapeList& other);
    // Reorders the shapes by depth, farthest first; equal depths keep their order, NaN last.
    void SortByDepthDescending();
    // Puts the shapes in the given order (a permutation of their positions).
    void Reorder(std::span<const std::uint32_t> order);
    void Reserve(std::size_t shapes, std::size_t points);

    std::span<const Record> Records() const noexcept { return records_; }
    std::size_t PointCount() const noexcept { return points_.size(); }

private:
    friend class MeshProjectedShape;
    std::vector<Record> records_;
    std::vector<std::uint32_t> loopEnds_;  // end of each loop in points_; a loop starts where the previous ends
    std::vector<scene::Vector2> points_;
};

}  // namespace tessaly::exporting

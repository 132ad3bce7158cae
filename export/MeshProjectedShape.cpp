/*
 * Reads shapes out of the three flat arrays of a MeshShapeList and fills, joins and reorders them.
 * A record names a run of entries in loopEnds_, and an entry there closes a run of points_, so a
 * lookup goes from record to loop to points. BeginShape must come before AddLoop, which extends
 * the last record. Reordering moves the records alone; loops and points stay where they were
 * written.
 */
#include "export/MeshProjectedShape.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "platform/Exceptions.h"

namespace tessaly::exporting {

namespace {
constexpr float SmallestPositive = 1.4e-45f;
}

std::span<const scene::Vector2> MeshProjectedShape::LoopRange::operator[](std::size_t index) const {
    const std::size_t loop = first_ + index;
    // A loop starts where the one before it in the whole list ends: with loopEnds_ 4, 7, 10, loop
    // 1 covers points 4 to 6.
    const std::uint32_t begin = loop == 0 ? 0 : list_->loopEnds_[loop - 1];
    const std::uint32_t end = list_->loopEnds_[loop];
    return std::span<const scene::Vector2>(list_->points_.data() + begin, end - begin);
}

MeshProjectedShape::LoopRange MeshProjectedShape::Loops() const {
    const auto& record = list_->records_[index_];
    return LoopRange(list_, record.FirstLoop, record.LoopCount);
}

float MeshProjectedShape::Depth() const {
    return list_->records_[index_].Depth;
}
scene::Vector4 MeshProjectedShape::Color() const {
    return list_->records_[index_].Color;
}
std::int32_t MeshProjectedShape::Part() const {
    return list_->records_[index_].Part;
}

float MeshProjectedShape::Seam(float limit) const {
    float perimeter = 0;
    float twiceArea = 0;
    for (auto loop : Loops()) {
        for (std::size_t i = 0; i < loop.size(); ++i) {
            const scene::Vector2 p = loop[i];
            const scene::Vector2 q = loop[(i + 1) % loop.size()];
            perimeter += std::hypot(q.X - p.X, q.Y - p.Y);
            // Shoelace sum. Holes run the other way and subtract: a 10 x 10 square with a 2 x 2
            // hole gives 200 - 8 = 192, which over a perimeter of 48 makes a width of 1.6.
            twiceArea += p.X * q.Y - p.Y * q.X;
        }
    }
    if (perimeter <= SmallestPositive) return 0;
    const float width = 0.4f * std::fabs(twiceArea) / perimeter;
    if (std::isnan(limit)) return limit;
    return std::min(limit, width);
}

float MeshProjectedShape::DrawnSeam() const {
    const float seam = Seam(MaximumSeam);
    return seam > 0 ? std::max(MinimumSeam, seam) : 0;
}

void MeshShapeList::BeginShape(scene::Vector4 color, float depth, std::int32_t part) {
    records_.push_back(Record{static_cast<std::uint32_t>(loopEnds_.size()), 0, depth, color, part});
}

void MeshShapeList::AddLoop(std::span<const scene::Vector2> points) {
    if (records_.empty()) throw InvalidOperationError("No shape to add a loop to");
    points_.insert(points_.end(), points.begin(), points.end());
    loopEnds_.push_back(static_cast<std::uint32_t>(points_.size()));
    ++records_.back().LoopCount;
}

void MeshShapeList::DropEmpty() {
    if (!records_.empty() && records_.back().LoopCount == 0) records_.pop_back();
}

void MeshShapeList::Append(const MeshShapeList& other) {
    // Both bases must be read before the arrays grow: with 3 loops and 12 points here, FirstLoop 0
    // of the other list becomes 3 and its loop end 4 becomes 16.
    const auto loopBase = static_cast<std::uint32_t>(loopEnds_.size());
    const auto pointBase = static_cast<std::uint32_t>(points_.size());
    records_.reserve(records_.size() + other.records_.size());
    for (Record r : other.records_) {
        r.FirstLoop += loopBase;
        records_.push_back(r);
    }
    loopEnds_.reserve(loopEnds_.size() + other.loopEnds_.size());
    for (std::uint32_t end : other.loopEnds_) loopEnds_.push_back(end + pointBase);
    points_.insert(points_.end(), other.points_.begin(), other.points_.end());
}

void MeshShapeList::SortByDepthDescending() {
    std::stable_sort(records_.begin(), records_.end(), [](const Record& a, const Record& b) {
        if (std::isnan(a.Depth)) return false;
        if (std::isnan(b.Depth)) return true;
        return a.Depth > b.Depth;
    });
}

void MeshShapeList::Reorder(std::span<const std::uint32_t> order) {
    if (order.size() != records_.size()) throw InvalidOperationError("The order does not list every shape once");
    std::vector<Record> records;
    records.reserve(records_.size());
    // at() throws on a position past the end, and records_ is replaced after the loop, so a
    // failure leaves the list as it was.
    for (std::uint32_t i : order) records.push_back(records_.at(i));
    records_ = std::move(records);
}

void MeshShapeList::Reserve(std::size_t shapes, std::size_t points) {
    records_.reserve(shapes);
    loopEnds_.reserve(shapes);
    points_.reserve(points);
}

}  // namespace tessaly::exporting

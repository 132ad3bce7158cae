/*
 * Sorts shapes by depth, then walks the pairs as a graph, placing at each step the farthest shape
 * that waits for nothing. Without pairs the depth order is the result. The caller's pair list is
 * sorted and stripped of duplicates in place, and its indices must lie below the shape count.
 */
#include "export/detail/ShapeOrder.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <queue>

namespace tessaly::exporting::detail {

std::vector<std::uint32_t> DrawingOrder(const MeshShapeList& shapes,
                                        std::vector<std::pair<std::uint32_t, std::uint32_t>>& before) {
    const std::size_t n = shapes.size();
    const auto records = shapes.Records();
    std::vector<std::uint32_t> byDepth(n);
    for (std::size_t i = 0; i < n; ++i) byDepth[i] = static_cast<std::uint32_t>(i);
    std::stable_sort(byDepth.begin(), byDepth.end(), [&](std::uint32_t a, std::uint32_t b) {
        const float da = records[a].Depth, db = records[b].Depth;
        // Comparing NaN with > alone would break the consistent ordering that stable_sort needs.
        if (std::isnan(da)) return false;
        if (std::isnan(db)) return true;
        return da > db;
    });
    if (before.empty()) return byDepth;
    std::vector<std::uint32_t> rank(n);
    for (std::size_t i = 0; i < n; ++i) rank[byDepth[i]] = static_cast<std::uint32_t>(i);
    std::sort(before.begin(), before.end());
    before.erase(std::unique(before.begin(), before.end()), before.end());
    std::vector<std::uint32_t> starts(n + 1, 0), waiting(n, 0);
    for (const auto& [behind, front] : before) {
        ++starts[behind + 1];
        ++waiting[front];
    }
    // Pairs (0,1), (0,2), (2,1) of three shapes give starts 0, 2, 2, 3, so shape 2 owns only entry
    // 2.
    for (std::size_t i = 0; i < n; ++i) starts[i + 1] += starts[i];
    std::priority_queue<std::uint32_t, std::vector<std::uint32_t>, std::greater<>> ready;  // ranks
    for (std::size_t i = 0; i < n; ++i)
        if (waiting[i] == 0) ready.push(rank[i]);
    std::vector<std::uint8_t> placed(n, 0);
    std::vector<std::uint32_t> order;
    order.reserve(n);
    std::size_t cursor = 0;
    while (order.size() < n) {
        std::uint32_t next;
        if (!ready.empty()) {
            next = byDepth[ready.top()];
            ready.pop();
            if (placed[next]) continue;
        } else {
            while (placed[byDepth[cursor]]) ++cursor;
            // Every unplaced shape still waits for another here, so the farthest is forced out.
            next = byDepth[cursor];
        }
        placed[next] = 1;
        order.push_back(next);
        for (std::uint32_t e = starts[next]; e < starts[next + 1]; ++e) {
            const std::uint32_t front = before[e].second;
            // A shape forced out of a circle may still be counted down later and must not be
            // queued again.
            if (!placed[front] && --waiting[front] == 0) ready.push(rank[front]);
        }
    }
    return order;
}

}  // namespace tessaly::exporting::detail

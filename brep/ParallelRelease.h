#pragma once
// Releasing a large object graph (a model's parts, a part's bodies) costs about as much as one
// stage of the load when it runs on one thread; these release the items of a vector on the pool.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <concepts>
#include <cstddef>
#include <vector>

#include "brep/PoolThreads.h"

namespace tessaly::brep::detail {

// Fewer items than this are released in place, unless each is large.
inline constexpr std::size_t ParallelReleaseMinimum = 64;

// Resets every item through reset(item) on the pool, then empties the vector. Never throws: an
// item left over (a cancelled loop) goes with the vector as usual.
template <typename T, std::invocable<T&> Reset>
void ReleaseInParallel(std::vector<T>& items, Reset reset, std::size_t minimum = ParallelReleaseMinimum) noexcept {
    if (items.size() >= minimum && items.size() > 1 && PoolThreads() > 1) {
        try {
            // Isolated: a destructor may run under its owner's lock, and a thread waiting here must
            // not take other work that could ask for that lock.
            tbb::this_task_arena::isolate([&] {
                tbb::parallel_for(tbb::blocked_range<std::size_t>(0, items.size(), minimum < 16 ? 1 : 16),
                                  [&](const tbb::blocked_range<std::size_t>& r) {
                                      for (std::size_t i = r.begin(); i != r.end(); ++i) reset(items[i]);
                                  });
            });
        } catch (...) {
        }
    }
    items.clear();
}

template <typename T>
void ReleaseInParallel(std::vector<T>& items, std::size_t minimum = ParallelReleaseMinimum) noexcept {
    ReleaseInParallel(
        items, [](T& item) { item = T(); }, minimum);
}

}  // namespace tessaly::brep::detail

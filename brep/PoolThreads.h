#pragma once
// The threads that a parallel loop started here may use: the current arena's, capped by a global
// limit such as the load tool's thread switch.
#include <tbb/global_control.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cstddef>

namespace tessaly::brep::detail {

inline std::size_t PoolThreads() {
    return std::min<std::size_t>(static_cast<std::size_t>(tbb::this_task_arena::max_concurrency()),
                                 tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism));
}

}  // namespace tessaly::brep::detail

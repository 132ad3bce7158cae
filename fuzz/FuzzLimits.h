#pragma once
// Limits every reader fuzzer runs under: one worker and a small triangle budget keep each input
// quick. Called at the start of every input; the settings are made once.
#include <oneapi/tbb/global_control.h>

#include "scene/loading/Mesh3DLimits.h"

namespace tessaly::fuzzing {

inline void LimitLoads() {
    static oneapi::tbb::global_control threads(oneapi::tbb::global_control::max_allowed_parallelism, 1);
    static const bool limited = [] {
        scene::Mesh3DLimitValues limits;
        limits.MaximumTriangles = 100'000;
        scene::Mesh3DLimits::Set(limits);
        return true;
    }();
    (void)limited;
}

}  // namespace tessaly::fuzzing

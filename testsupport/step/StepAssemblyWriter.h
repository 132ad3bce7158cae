#pragma once
// A synthetic AP214 assembly for load measurements: distinct B-rep parts (boxes, cylinders and
// boxes with a B-spline top, coloured per part), each placed by assembly usages at several places.
#include <cstddef>
#include <string>

namespace tessaly::bench {

struct StepAssemblyOptions {
    std::size_t TargetBytes = 10u << 20;  // the file grows to about this size
    int Parts = 150;
    int PlacementsPerPart = 2;
};

std::string WriteStepAssembly(const StepAssemblyOptions& options);

}  // namespace tessaly::bench

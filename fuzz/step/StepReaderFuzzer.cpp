// libFuzzer target: the STEP reader from bytes to a tessellated scene.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "brep/BrepTessellator.h"
#include "fuzz/FuzzLimits.h"
#include "scene/loading/LoadReport.h"
#include "scene/loading/Mesh3DLimits.h"
#include "step/StepFile.h"
#include "step/StepModel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tessaly;
    fuzzing::LimitLoads();
    std::vector<std::uint8_t> bytes(data, data + size);
    if (!step::StepFile::IsStep(bytes)) return 0;
    auto report = scene::LoadReport::Begin();
    auto deadline = scene::Mesh3DLimits::BeginLoadDeadline(5 * 10'000'000LL);
    auto model = step::StepModel::Load(step::StepFile::Load(std::move(bytes)));
    model->ReleaseFile();
    // A fixed coarse tolerance, as the IGES target does: the fit to the triangle limit would only
    // repeat whole tessellations.
    const double diagonal = brep::BrepTessellator::Diagonal(*model->Model);
    const double chord = std::isfinite(diagonal) && diagonal > 0 ? diagonal * 1e-2 : 1.0;
    model->ToScene(brep::TessellationTolerance{chord, 0.5});
    return 0;
}

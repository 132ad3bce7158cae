// libFuzzer target: the IGES reader from bytes to a tessellated scene.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/FuzzLimits.h"
#include "iges/IgesFormat.h"
#include "scene/loading/LoadReport.h"
#include "scene/loading/Mesh3DLimits.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tessaly;
    fuzzing::LimitLoads();
    auto report = scene::LoadReport::Begin();
    // The shell extension's bound on a load (10 s there); the builders and the tessellator stop
    // at it, which also puts their deadline paths under the fuzzer.
    auto deadline = scene::Mesh3DLimits::BeginLoadDeadline(5 * 10'000'000LL);
    auto model = iges::IgesFormat::Read(std::vector<std::uint8_t>(data, data + size), "fuzz.igs");
    if (!model) return 0;
    // A fixed coarse tolerance: the fit to the triangle limit retries whole tessellations, which
    // under the sanitizers turns large models into timeouts without testing the reader further.
    // It is the default tolerance made 100 times coarser, so it keeps the default's floor for
    // models that have no real size.
    auto tolerance = brep::TessellationTolerance::ForSize(brep::BrepTessellator::Diagonal(*model->Model()));
    model->ToScene(brep::TessellationTolerance{tolerance.Chord * 100, 0.5});
    return 0;
}

#include "HarnessRegistry.h"

#include <memory>

#include "iges/IgesFormat.h"
#include "step/StepFormat.h"

namespace tessaly::bench {

const scene::MeshFormatRegistry& HarnessRegistry() {
    static const scene::MeshFormatRegistry registry = [] {
        // The product's reader order: STEP, then IGES.
        scene::MeshFormatRegistry r;
        step::RegisterStepFormat(r);
        iges::RegisterIgesFormat(r);
        return r;
    }();
    return registry;
}

}  // namespace tessaly::bench

#pragma once
// The registry the load harness loads through.
#include "scene/MeshFormatRegistry.h"

namespace tessaly::bench {

// Until the product's format wiring exists this holds the STEP and IGES readers in the product's
// order; then it becomes the product's registry, so the harness loads exactly as the application does.
const scene::MeshFormatRegistry& HarnessRegistry();

}  // namespace tessaly::bench

#pragma once
// The registry the load harness loads through.
#include "scene/MeshFormatRegistry.h"

namespace tessaly::bench {

// Until the product's format wiring exists this holds a stand-in reader (see the source file);
// then it becomes the product's registry, so the harness loads exactly as the application does.
const scene::MeshFormatRegistry& HarnessRegistry();

}  // namespace tessaly::bench

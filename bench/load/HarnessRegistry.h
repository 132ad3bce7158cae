#pragma once
// The registry the load harness loads through.
#include "scene/loading/MeshFormatRegistry.h"

namespace tessaly::bench {

// The product's registry, so the harnesses load exactly as the application does.
const scene::MeshFormatRegistry& HarnessRegistry();

}  // namespace tessaly::bench

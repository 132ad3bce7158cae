/*
 * Forwards to the product's BrepFormats registry, adding no readers of its own.
 */
#include "HarnessRegistry.h"

#include "product/BrepFormats.h"

namespace tessaly::bench {

const scene::MeshFormatRegistry& HarnessRegistry() {
    return product::BrepFormats::Registry();
}

}  // namespace tessaly::bench

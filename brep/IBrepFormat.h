#pragma once
// A reader that gives a file's exact model (the exact re-export reads its source again through it).
#include <memory>

#include "brep/BrepModel.h"
#include "scene/sources/IModelSource.h"

namespace tessaly::brep {

class IBrepFormat {
public:
    virtual ~IBrepFormat() = default;
    // The exact model of the source, or null when the reader does not recognise it. Problems go to
    // the thread's current load report.
    virtual std::shared_ptr<BrepModel> ReadBrep(const scene::IModelSource& source) const = 0;
};

}  // namespace tessaly::brep

#include "export/cad/dwg/DwgWriter.h"

#include "platform/Exceptions.h"

namespace tessaly::exporting::cad {

// Placeholder until the DWG encoder exists.
void DwgWriter::Write(const CadDocument&, std::ostream&) const {
    throw NotSupportedError("DWG output is not available.");
}

}  // namespace tessaly::exporting::cad

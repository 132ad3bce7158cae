#pragma once
// Writes a CAD document as text DXF, binary DXF or DWG.
#include <iosfwd>
#include <memory>
#include <string>

#include "export/cad/CadBackEnd.h"
#include "export/cad/CadVersion.h"

namespace tessaly::exporting::cad {

class CadWriter {
public:
    // The back end of a format; ArgumentOutOfRangeError ("format") for an unknown one.
    static std::unique_ptr<ICadBackEnd> BackEnd(CadFormat format);
    static void Write(const CadDocument& document, CadFormat format, std::ostream& stream);
    // The same into a file that appears under its name only when complete. ArgumentError
    // naming "filePath" for a blank path; IoError for write failures.
    static void Write(const CadDocument& document, CadFormat format, const std::string& filePath);
};

}  // namespace tessaly::exporting::cad

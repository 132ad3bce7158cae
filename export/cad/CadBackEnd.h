#pragma once
// One output format of the CAD document writer.
#include <iosfwd>

namespace tessaly::exporting::cad {

class CadDocument;

class ICadBackEnd {
public:
    virtual ~ICadBackEnd() = default;
    // Writes the whole document in the version of its header. Stream failures propagate;
    // NotSupportedError for a version the format cannot be written in.
    virtual void Write(const CadDocument& document, std::ostream& stream) const = 0;
};

}  // namespace tessaly::exporting::cad

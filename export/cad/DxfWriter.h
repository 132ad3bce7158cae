#pragma once
// DXF back end, text or binary, AC1009 to AC1032. AC1009 has no handles, no true colour and
// no HATCH: colours fall back to their palette index and hatches are left out. From AC1015 on
// the file carries handles, owners, the block-record table and the objects section.
#include "export/cad/CadBackEnd.h"

namespace tessaly::exporting::cad {

class DxfWriter final : public ICadBackEnd {
public:
    explicit DxfWriter(bool binary) : binary_(binary) {}
    void Write(const CadDocument& document, std::ostream& stream) const override;

private:
    bool binary_;
};

}  // namespace tessaly::exporting::cad

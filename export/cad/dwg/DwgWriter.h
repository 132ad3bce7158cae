#pragma once
// DWG back end: AC1015 and the paged container of AC1018, AC1024, AC1027 and AC1032.
#include "export/cad/CadBackEnd.h"

namespace tessaly::exporting::cad {

class DwgWriter final : public ICadBackEnd {
public:
    void Write(const CadDocument& document, std::ostream& stream) const override;
};

}  // namespace tessaly::exporting::cad

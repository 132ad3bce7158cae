/*
 * Chooses the back end for a format and passes it the document, with the output going to a
 * caller's stream or to a file that is committed last.
 */
#include "export/cad/CadWriter.h"

#include "common/Utf8.h"
#include "export/cad/DxfWriter.h"
#include "export/cad/dwg/DwgWriter.h"
#include "platform/AtomicFileStream.h"
#include "platform/Exceptions.h"

namespace tessaly::exporting::cad {

std::unique_ptr<ICadBackEnd> CadWriter::BackEnd(CadFormat format) {
    switch (format) {
        case CadFormat::DxfText:
            return std::make_unique<DxfWriter>(false);
        case CadFormat::DxfBinary:
            return std::make_unique<DxfWriter>(true);
        case CadFormat::Dwg:
            return std::make_unique<DwgWriter>();
    }
    throw ArgumentOutOfRangeError("format", "The format is not one of DXF text, DXF binary or DWG.");
}

void CadWriter::Write(const CadDocument& document, CadFormat format, std::ostream& stream) {
    BackEnd(format)->Write(document, stream);
}

void CadWriter::Write(const CadDocument& document, CadFormat format, const std::string& filePath) {
    if (common::utf8::TrimWhiteSpace(filePath).empty())
        throw ArgumentError("The value cannot be an empty string or composed entirely of whitespace.", "filePath");
    // Made before the file is opened, so an unknown format throws without touching the disk.
    auto backEnd = BackEnd(format);
    platform::AtomicFileStream file(filePath);
    backEnd->Write(document, file.Stream());
    // Reached only when the back end returned normally; an exception skips it, and the file then
    // does not appear under its name.
    file.Commit();
}

}  // namespace tessaly::exporting::cad

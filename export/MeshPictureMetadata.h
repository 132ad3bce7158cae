#pragma once
// The document information as pictures carry it: named texts (PNG keeps each as a text chunk)
// and an XMP packet for the formats that hold one.
#include <string>
#include <utility>
#include <vector>

#include "export/base/MeshExportMetadata.h"

namespace tessaly::exporting {

class MeshPictureMetadata {
public:
    // Title, Author, Description (the subject), Keywords, Software (the creator, else the
    // producer) and Creation Time (ISO 8601), each when present and not blank: the keywords PNG
    // registers for these fields, and Keywords as the PDF and SVG files name it.
    static std::vector<std::pair<std::string, std::string>> Texts(const MeshExportMetadata& metadata);
    // Dublin Core title, creator, description and subject (the keywords split at commas and
    // semicolons), the creating tool, the PDF producer and keywords, the creation and modification
    // dates; empty when no field is present.
    static std::string Xmp(const MeshExportMetadata& metadata);
};

}  // namespace tessaly::exporting

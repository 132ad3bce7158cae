#pragma once
// The compressed form of a paged DWG section that holds its bytes as one literal run: the run
// length, the bytes, then the end mark 0x11. Runs shorter than four bytes cannot be expressed.
#include <string>
#include <string_view>

namespace tessaly::exporting::cad::detail {

// ArgumentError for fewer than four bytes.
std::string DwgLiteralStream(std::string_view bytes);

}  // namespace tessaly::exporting::cad::detail

#pragma once
// Number, colour and text forms shared by the SVG and PDF drawing writers.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

#include "scene/model/Vector.h"

namespace tessaly::exporting::detail {

// Rounded to two decimals (halves to even; left as is from 1e16 up), then the shortest plain
// text that reads back to the same double ("12.5", "3", "-0"). Not finite: "0".
void AppendSvgNumber(std::string& text, double value);
// Clamped to 0..1, rounded to three decimals, same text form.
void AppendSvgOpacity(std::string& text, double value);
// "0.##": at most two decimals rounded half away from zero, no trailing zeros ("2", "0.5",
// "0.33"). Not finite: "0".
void AppendPdfNumber(std::string& text, double value);
std::string PdfNumber(double value);
// "#rrggbb" from the byte form of each channel.
void AppendHexColor(std::string& text, scene::Vector4 color);
// Two colours are the same drawing colour when their four bytes are equal.
bool SameBytes(scene::Vector4 a, scene::Vector4 b);
// Standard Base64 with padding.
void AppendBase64(std::string& text, std::span<const std::uint8_t> bytes);

// Writes a file through `write` under a temporary name and renames it when complete, so an
// interrupted write never leaves a cut-short file under the name. ArgumentError naming
// "filePath" for a blank path.
void WriteFileAtomically(const std::string& filePath, const std::function<void(std::ostream&)>& write);

}  // namespace tessaly::exporting::detail

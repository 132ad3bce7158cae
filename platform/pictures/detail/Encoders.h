#pragma once
// The encoder of each format and the pixel helpers they share.
#include <memory>
#include <vector>

#include "platform/pictures/PictureEncoder.h"

namespace tessaly::platform::detail {

std::unique_ptr<PictureEncoder> MakePngEncoder();
std::unique_ptr<PictureEncoder> MakeJpegEncoder();
std::unique_ptr<PictureEncoder> MakeWebpEncoder();
std::unique_ptr<PictureEncoder> MakeTiffEncoder();
std::unique_ptr<PictureEncoder> MakeHeifEncoder();
std::unique_ptr<PictureEncoder> MakeJxlEncoder();
std::unique_ptr<PictureEncoder> MakeBmpEncoder();

// The pixels as one tightly packed buffer in the requested order.
std::vector<std::uint8_t> PackPixels(const PixelView& pixels, PixelOrder order);

// Throws an argument error when the picture is larger than the format allows.
void CheckMaximumSize(const PixelView& pixels, int maximum, std::string_view format);

}  // namespace tessaly::platform::detail

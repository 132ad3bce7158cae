#pragma once
// Framebuffers of the current context, the sample counts it supports and read-back of
// premultiplied frames as straight alpha.
#include <epoxy/gl.h>

#include <cstddef>
#include <cstdint>

namespace tessaly::render::detail {

// The rule of the sample targets: samples, then half of it while above 1, the first count that
// both the colour and the depth format support; else 1.
int SupportedSamples(int samples);

// A framebuffer with an RGBA8 colour renderbuffer and, when depth is given, a D24S8 one, both of
// samples samples (0 for a plain target). The names are stored as they are made, so that a caller
// can release them when it throws platform::GraphicsError on an incomplete framebuffer.
void MakeTarget(int width, int height, int samples, GLuint& framebuffer, GLuint& colour, GLuint* depth);

// Turns premultiplied pixels (alpha in byte 3) into straight alpha in place; a pixel of alpha
// 0 becomes all zero.
void Unpremultiply(std::uint8_t* pixels, std::size_t count);

// Reads width x height pixels of the framebuffer (bottom-up in GL) into rows top-down in format
// GL_RGBA or GL_BGRA, straight alpha. out holds height rows of stride bytes.
void ReadStraightPixels(GLuint framebuffer, int width, int height, GLenum format, std::uint8_t* out,
                        std::ptrdiff_t stride);

}  // namespace tessaly::render::detail

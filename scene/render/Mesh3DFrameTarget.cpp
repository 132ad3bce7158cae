/*
 * Draws go into a framebuffer with colour and depth, and ReadPixels copies its colour into memory.
 * With more than one sample a second, single-sample framebuffer is made as well, and each read
 * first resolves into it. Construction, reading and destruction all call GL, so the context that
 * owns the objects must be current each time.
 */
#include "scene/render/Mesh3DFrameTarget.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cstring>

#include "platform/gl/GlContext.h"
#include "scene/render/detail/Pixels.h"

namespace tessaly::render {

Mesh3DFrameTarget::Mesh3DFrameTarget(int width, int height, int samples) : width_(width), height_(height), samples_(1) {
    if (width <= 0 || height <= 0) throw ArgumentOutOfRangeError("width and height must be positive");
    samples_ = detail::SupportedSamples(samples);
    try {
        detail::MakeTarget(width, height, samples_ > 1 ? samples_ : 0, framebuffer_, colour_, &depth_);
        if (samples_ > 1) detail::MakeTarget(width, height, 0, resolveFramebuffer_, resolveColour_, nullptr);
    } catch (...) {
        // A constructor that throws never reaches the destructor, so whatever was already made is
        // deleted here. Names still 0 are ignored by the GL delete calls.
        Release();
        throw;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

Mesh3DFrameTarget::~Mesh3DFrameTarget() {
    Release();
}

void Mesh3DFrameTarget::Release() {
    const GLuint framebuffers[] = {framebuffer_, resolveFramebuffer_};
    const GLuint renderbuffers[] = {colour_, depth_, resolveColour_};
    glDeleteFramebuffers(2, framebuffers);
    glDeleteRenderbuffers(3, renderbuffers);
    framebuffer_ = resolveFramebuffer_ = colour_ = depth_ = resolveColour_ = 0;
}

std::vector<std::uint8_t> Mesh3DFrameTarget::ReadPixels() const {
    GLuint source = framebuffer_;
    if (samples_ > 1) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, resolveFramebuffer_);
        // Resolving a multisample source needs source and destination rectangles of the same size.
        glBlitFramebuffer(0, 0, width_, height_, 0, 0, width_, height_, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        source = resolveFramebuffer_;
    }
    // Four bytes a pixel: a width of 100 gives a stride of 400. The width is widened before it is
    // multiplied.
    const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(width_) * 4;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height_));
    detail::ReadStraightPixels(source, width_, height_, GL_RGBA, pixels.data(), stride);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return pixels;
}

}  // namespace tessaly::render

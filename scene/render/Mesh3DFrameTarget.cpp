#include "scene/render/Mesh3DFrameTarget.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cstring>

#include "platform/gl/GlContext.h"
#include "scene/render/detail/Pixels.h"

namespace tessaly::render {

namespace {

void MakeRenderbuffers(int width, int height, int samples, GLuint& framebuffer, GLuint& colour, GLuint* depth) {
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glGenRenderbuffers(1, &colour);
    glBindRenderbuffer(GL_RENDERBUFFER, colour);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_RGBA8, width, height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    if (depth != nullptr) {
        glGenRenderbuffers(1, depth);
        glBindRenderbuffer(GL_RENDERBUFFER, *depth);
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_DEPTH24_STENCIL8, width, height);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, *depth);
    }
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        throw platform::GraphicsError("Cannot create the render target: the framebuffer is incomplete");
}

}  // namespace

Mesh3DFrameTarget::Mesh3DFrameTarget(int width, int height, int samples)
    : width_(width), height_(height), samples_(1) {
    if (width <= 0 || height <= 0) throw ArgumentOutOfRangeError("width and height must be positive");
    samples_ = detail::SupportedSamples(samples);
    try {
        MakeRenderbuffers(width, height, samples_ > 1 ? samples_ : 0, framebuffer_, colour_, &depth_);
        if (samples_ > 1) MakeRenderbuffers(width, height, 0, resolveFramebuffer_, resolveColour_, nullptr);
    } catch (...) {
        Release();
        throw;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

Mesh3DFrameTarget::~Mesh3DFrameTarget() { Release(); }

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
        glBlitFramebuffer(0, 0, width_, height_, 0, 0, width_, height_, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        source = resolveFramebuffer_;
    }
    const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(width_) * 4;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height_));
    detail::ReadStraightPixels(source, width_, height_, GL_RGBA, pixels.data(), stride);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return pixels;
}

}  // namespace tessaly::render

#include "scene/render/Mesh3DFrameTarget.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cstring>

#include "platform/gl/GlContext.h"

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
    GLint maxSamples = 1;
    glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
    samples_ = std::clamp(samples, 1, std::max(1, static_cast<int>(maxSamples)));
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
    glBindFramebuffer(GL_READ_FRAMEBUFFER, source);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    const std::size_t stride = static_cast<std::size_t>(width_) * 4;
    std::vector<std::uint8_t> bottomUp(stride * static_cast<std::size_t>(height_));
    glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // GL rows run bottom-up.
    std::vector<std::uint8_t> pixels(bottomUp.size());
    for (int y = 0; y < height_; ++y)
        std::memcpy(pixels.data() + stride * static_cast<std::size_t>(y),
                    bottomUp.data() + stride * static_cast<std::size_t>(height_ - 1 - y), stride);
    return pixels;
}

}  // namespace tessaly::render

/*
 * Owns a framebuffer with its colour and depth renderbuffers. The constructor clamps the request,
 * picks a sample count and allocates; after drawing, Resolve blits the colour out. Dispose and the
 * destructor make GL calls, so they too need the context current.
 */
#include "scene/render/Mesh3DSampleTarget.h"

#include <epoxy/gl.h>

#include <algorithm>

#include "scene/render/detail/Pixels.h"

namespace tessaly::render {

Mesh3DSampleTarget::Mesh3DSampleTarget(platform::GlContext* device, int width, int height, int samples)
    : width_(std::max(1, width)), height_(std::max(1, height)), requestedSamples_(std::max(1, samples)), samples_(1) {
    if (device == nullptr) throw ArgumentNullError("device");
    samples_ = Supported(device, requestedSamples_);
    try {
        detail::MakeTarget(width_, height_, samples_ > 1 ? samples_ : 0, framebuffer_, colour_, &depth_);
    } catch (...) {
        // The destructor does not run when a constructor throws, so whatever was already made is
        // freed here.
        Dispose();
        throw;
    }
}

Mesh3DSampleTarget::~Mesh3DSampleTarget() {
    Dispose();
}

void Mesh3DSampleTarget::Dispose() {
    if (framebuffer_ != 0) glDeleteFramebuffers(1, &framebuffer_);
    const GLuint renderbuffers[] = {colour_, depth_};
    glDeleteRenderbuffers(2, renderbuffers);
    // Zeroed names make a second call harmless, since GL ignores deletion of 0.
    framebuffer_ = colour_ = depth_ = 0;
}

bool Mesh3DSampleTarget::Matches(int width, int height, int samples) const {
    // Compares the request, not samples_: if 8 was asked for and 4 granted, asking for 8 again
    // still matches.
    return std::max(1, width) == width_ && std::max(1, height) == height_ && std::max(1, samples) == requestedSamples_;
}

void Mesh3DSampleTarget::Resolve(platform::GlContext* context, const Mesh3DTargetView& destination) const {
    if (context == nullptr) throw ArgumentNullError("context");
    if (destination.Framebuffer == 0) throw ArgumentNullError("destination");
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, destination.Framebuffer);
    // The scissor test would clip the blit; it stays off afterwards.
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // A multisample blit cannot scale, so both rectangles share the smaller size: 800x600 into
    // 640x700 copies 640x600.
    const int w = std::min(width_, destination.Width), h = std::min(height_, destination.Height);
    glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

int Mesh3DSampleTarget::Supported(platform::GlContext* device, int samples) {
    if (device == nullptr) throw ArgumentNullError("device");
    return detail::SupportedSamples(samples);
}

}  // namespace tessaly::render

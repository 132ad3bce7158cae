/*
 * Chooses a sample count that colour and depth storage share, builds framebuffers on
 * renderbuffers, and reads frames back as top-down rows of straight alpha. Unpremultiply works on
 * plain memory; the rest needs a current GL context. MakeTarget and ReadStraightPixels leave the
 * framebuffer and renderbuffer bindings they use at 0 instead of restoring them, so a caller has
 * to bind its own target again.
 */
#include "scene/render/detail/Pixels.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/gl/GlContext.h"

namespace tessaly::render::detail {

namespace {

// Sample counts of an internal format for renderbuffers; without the query, every count up to
// the context's largest.
std::vector<GLint> SampleCounts(GLenum format) {
    std::vector<GLint> counts;
    if (epoxy_gl_version() >= 42 || epoxy_has_gl_extension("GL_ARB_internalformat_query")) {
        GLint count = 0;
        // The number comes first because the second query fills an array sized by it; with none,
        // the empty list makes SupportedSamples fall back to 1.
        glGetInternalformativ(GL_RENDERBUFFER, format, GL_NUM_SAMPLE_COUNTS, 1, &count);
        if (count > 0) {
            counts.resize(static_cast<std::size_t>(count));
            glGetInternalformativ(GL_RENDERBUFFER, format, GL_SAMPLES, count, counts.data());
        }
        return counts;
    }
    GLint largest = 1;
    glGetIntegerv(GL_MAX_SAMPLES, &largest);
    for (GLint n = 2; n <= largest; ++n) counts.push_back(n);
    return counts;
}

}  // namespace

int SupportedSamples(int samples) {
    if (samples <= 1) return 1;
    const auto colour = SampleCounts(GL_RGBA8);
    const auto depth = SampleCounts(GL_DEPTH24_STENCIL8);
    auto has = [](const std::vector<GLint>& list, int n) {
        return std::find(list.begin(), list.end(), n) != list.end();
    };
    // Halving, not a search for the nearest count: 8 gives 4 when depth lacks 8, but 6 tries 6 and
    // 3 and then gives 1, even where 4 is supported.
    for (int n = samples; n > 1; n /= 2)
        if (has(colour, n) && has(depth, n)) return n;
    return 1;
}

void MakeTarget(int width, int height, int samples, GLuint& framebuffer, GLuint& colour, GLuint* depth) {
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
    // The status belongs to the bound framebuffer, so it is taken before unbinding; the throw
    // waits until the bindings are reset.
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (status != GL_FRAMEBUFFER_COMPLETE)
        throw platform::GraphicsError("Cannot create the render target: the framebuffer is incomplete");
}

void Unpremultiply(std::uint8_t* pixels, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i, pixels += 4) {
        const unsigned a = pixels[3];
        if (a == 255) continue;
        if (a == 0) {
            std::memset(pixels, 0, 4);
            continue;
        }
        // Adding a / 2 rounds to nearest: colour 64 at alpha 128 gives (16320 + 64) / 128 = 128.
        // The clamp catches colour above its alpha, where 200 at alpha 100 would give 510.
        for (int c = 0; c < 3; ++c)
            pixels[c] = static_cast<std::uint8_t>(std::min(255u, (pixels[c] * 255u + a / 2) / a));
    }
}

void ReadStraightPixels(GLuint framebuffer, int width, int height, GLenum format, std::uint8_t* out,
                        std::ptrdiff_t stride) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // GL counts the row length in pixels, so stride must be a multiple of 4 and at least width *
    // 4.
    glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(stride / 4));
    // GL rows run bottom-up: read them, then copy each to its top-down place.
    std::vector<std::uint8_t> bottomUp(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height));
    glReadPixels(0, 0, width, height, format, GL_UNSIGNED_BYTE, bottomUp.data());
    // Pack state outlives the call; a row length left set would skew later reads.
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* target = out + stride * y;
        // Only width * 4 bytes are copied, so padding in out stays untouched. With height 3, row 0
        // takes GL row 2.
        std::memcpy(target, bottomUp.data() + stride * (height - 1 - y), row);
        Unpremultiply(target, static_cast<std::size_t>(width));
    }
}

}  // namespace tessaly::render::detail

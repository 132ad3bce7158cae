#pragma once
// A colour and depth target in the current GL context, optionally multisampled, with a read-back
// of the resolved pixels in top-down row order.
#include <cstdint>
#include <vector>

namespace tessaly::render {

class Mesh3DFrameTarget {
public:
    // samples follows the sample targets' rule (the largest of samples, samples / 2, ... that
    // the device offers, else 1); 1 or less makes a plain target.
    Mesh3DFrameTarget(int width, int height, int samples = 1);
    ~Mesh3DFrameTarget();
    Mesh3DFrameTarget(const Mesh3DFrameTarget&) = delete;
    Mesh3DFrameTarget& operator=(const Mesh3DFrameTarget&) = delete;

    int Width() const { return width_; }
    int Height() const { return height_; }
    int Samples() const { return samples_; }
    // The framebuffer to draw into.
    unsigned Framebuffer() const { return framebuffer_; }
    // RGBA bytes, straight alpha, rows top-down.
    std::vector<std::uint8_t> ReadPixels() const;

private:
    void Release();
    int width_, height_, samples_;
    unsigned framebuffer_ = 0, colour_ = 0, depth_ = 0;
    unsigned resolveFramebuffer_ = 0, resolveColour_ = 0;
};

}  // namespace tessaly::render

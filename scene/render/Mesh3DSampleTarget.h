#pragma once
// The multisampled colour and depth targets a frame is drawn into before it is resolved into a
// single-sample target that is shown or read back.
#include "platform/gl/GlContext.h"
#include "scene/render/Mesh3DRenderer.h"

namespace tessaly::render {

class Mesh3DSampleTarget {
public:
    // The device's context must be current; null is an argument error naming "device". Sizes
    // and samples below 1 count as 1; the effective count is Supported(device, samples).
    // Throws platform::GraphicsError when the targets cannot be made.
    Mesh3DSampleTarget(platform::GlContext* device, int width, int height, int samples);
    ~Mesh3DSampleTarget();
    Mesh3DSampleTarget(const Mesh3DSampleTarget&) = delete;
    Mesh3DSampleTarget& operator=(const Mesh3DSampleTarget&) = delete;

    int Width() const { return width_; }
    int Height() const { return height_; }
    int RequestedSamples() const { return requestedSamples_; }
    int Samples() const { return samples_; }
    // Where the scene renderer draws.
    Mesh3DTargetView View() const { return {framebuffer_, width_, height_}; }

    // Same size and requested sample count (each taken as at least 1).
    bool Matches(int width, int height, int samples) const;
    // Resolves the colour into the destination framebuffer (copies it with one sample). Null
    // context or a destination without a framebuffer is an argument error naming "context" or
    // "destination".
    void Resolve(platform::GlContext* context, const Mesh3DTargetView& destination) const;
    // The largest of samples, samples / 2, ... above 1 that the device offers for both the
    // colour and the depth format, else 1.
    static int Supported(platform::GlContext* device, int samples);

    void Dispose();

private:
    int width_, height_, requestedSamples_, samples_;
    unsigned framebuffer_ = 0, colour_ = 0, depth_ = 0;
};

}  // namespace tessaly::render

#pragma once
// An OpenGL 3.3+ core context from EGL. Off-screen contexts are surfaceless and live on the
// software device (llvmpipe) so that rendering works with no display; a context is current on
// one thread at a time.
#include <memory>
#include <string>
#include "platform/Exceptions.h"

namespace tessaly::platform {

// A failing graphics call: context creation, shader compilation, a buffer or target that could
// not be made.
class GraphicsError : public Exception {
public:
    explicit GraphicsError(std::string message) : Exception(std::move(message)) {}
    const char* TypeName() const noexcept override { return "Tessaly.GraphicsError"; }
};

struct GlDeviceInfo {
    std::string Vendor;     // GL_VENDOR
    std::string Renderer;   // GL_RENDERER
    std::string Version;    // GL_VERSION
    bool Software = false;  // the EGL device reports EGL_MESA_device_software
    int MaxSamples = 1;     // largest multisample count of colour renderbuffers
    int MaxTextureSize = 0;
};

// Which device an off-screen context lives on.
enum class GlDeviceKind { Software, Hardware };

class GlContext {
public:
    GlContext(const GlContext&) = delete;
    GlContext& operator=(const GlContext&) = delete;
    virtual ~GlContext();

    // A surfaceless context on the software device (the surfaceless platform when no device
    // enumeration is offered), or on the first hardware device EGL enumerates. Throws
    // GraphicsError when there is no such device or EGL or the GL version falls short.
    static std::unique_ptr<GlContext> CreateOffscreen(GlDeviceKind kind = GlDeviceKind::Software);
    // A context whose default framebuffer is an X11 window (an EGL window surface on the device
    // that serves the display). x11Display is the Display* the window was made on; EGL keeps
    // using it until the process ends, so it must stay open that long. Throws GraphicsError when EGL cannot draw into
    // the window.
    static std::unique_ptr<GlContext> CreateForWindow(void* x11Display, unsigned long window);

    // A surfaceless context on the same display that shares this one's buffers, textures and
    // programs (not its vertex arrays or framebuffers), for drawing on another thread. Throws
    // GraphicsError when EGL cannot make one.
    std::unique_ptr<GlContext> CreateSharing() const;

    // Whether the context draws into a window.
    bool HasWindowSurface() const;
    // Shows the window surface's back buffer; interval 1 waits for a vertical blank. Throws
    // GraphicsError when the surface or the context is lost.
    void SwapBuffers(int interval = 1);
    // Copies width x height pixels of a framebuffer of this context into the window surface's
    // back buffer (bottom-left corners together) and shows it.
    void Present(unsigned framebuffer, int width, int height, int interval = 1);

    // Makes the context current on the calling thread.
    void MakeCurrent();
    // Releases it from the calling thread.
    void ReleaseCurrent();
    // Whether it is current on the calling thread.
    bool IsCurrent() const;
    const GlDeviceInfo& Info() const { return info_; }

protected:
    GlContext() = default;

private:
    struct Handles;
    std::unique_ptr<Handles> handles_;
    GlDeviceInfo info_;
};

}  // namespace tessaly::platform

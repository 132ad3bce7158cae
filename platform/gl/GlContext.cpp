/*
 * Creates OpenGL 3.3 core contexts through EGL, either offscreen without a surface, for an X11
 * window, or sharing objects with an existing context. The first two kinds are made current during
 * creation, because reading the device facts and the version needs a current context; a sharing
 * one is left for its user to make current. Handles gathers the EGL objects step by step, so a
 * throw midway lets the destructor release what exists so far. Window contexts show a frame
 * through Present, which copies a framebuffer to the window and ends in SwapBuffers.
 */
#include "platform/gl/GlContext.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace tessaly::platform {

struct GlContext::Handles {
    EGLDisplay Display = EGL_NO_DISPLAY;
    EGLContext Context = EGL_NO_CONTEXT;
    EGLSurface Surface = EGL_NO_SURFACE;
    EGLConfig Config = nullptr;
    // The interval last passed to eglSwapInterval, kept so SwapBuffers calls it only on a change.
    int Interval = -1;
};

namespace {

// OpenGL 3.3 core.
constexpr EGLint CoreContextAttributes[] = {
    EGL_CONTEXT_MAJOR_VERSION,           3,       EGL_CONTEXT_MINOR_VERSION, 3, EGL_CONTEXT_OPENGL_PROFILE_MASK,
    EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};

bool HasExtension(const char* list, const char* name) {
    if (list == nullptr) return false;
    const std::size_t length = std::strlen(name);
    // Accepts whole names only: "EGL_EXT_platform_x11" inside "EGL_EXT_platform_x11_more" is
    // followed by '_' and is passed over, and the search goes on behind it.
    for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += length) {
        const bool startOk = p == list || p[-1] == ' ';
        const bool endOk = p[length] == ' ' || p[length] == '\0';
        if (startOk && endOk) return true;
    }
    return false;
}

// Must be called straight after the failing call, as eglGetError reports the latest EGL call on
// this thread and resets the error.
std::string EglFailure(const char* what) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%04X", static_cast<unsigned>(eglGetError()));
    return std::string("Cannot create the OpenGL context: ") + what + " failed (EGL error " + code + ")";
}

// The first enumerated device of the wanted kind (software: EGL_MESA_device_software); for the
// software kind the surfaceless platform when devices cannot be enumerated.
EGLDisplay OpenDisplay(GlDeviceKind kind, bool& software) {
    const bool wantSoftware = kind == GlDeviceKind::Software;
    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (HasExtension(clientExtensions, "EGL_EXT_device_enumeration") &&
        HasExtension(clientExtensions, "EGL_EXT_platform_device")) {
        EGLint count = 0;
        // The first query only asks for the count; the second fills the array and writes count
        // again, which then bounds the loop.
        if (eglQueryDevicesEXT(0, nullptr, &count) && count > 0) {
            std::vector<EGLDeviceEXT> devices(static_cast<std::size_t>(count));
            eglQueryDevicesEXT(count, devices.data(), &count);
            for (EGLint i = 0; i < count; ++i) {
                const char* deviceExtensions = eglQueryDeviceStringEXT(devices[i], EGL_EXTENSIONS);
                // Skips devices of the other kind, so a hardware request is not answered by a
                // device marked as software.
                if (HasExtension(deviceExtensions, "EGL_MESA_device_software") != wantSoftware) continue;
                EGLDisplay display = eglGetPlatformDisplayEXT(EGL_PLATFORM_DEVICE_EXT, devices[i], nullptr);
                if (display != EGL_NO_DISPLAY) {
                    software = wantSoftware;
                    return display;
                }
            }
        }
    }
    // This route leaves the software flag as the caller set it; ReadDeviceInfo then judges by the
    // renderer name.
    if (wantSoftware && HasExtension(clientExtensions, "EGL_MESA_platform_surfaceless"))
        return eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    return EGL_NO_DISPLAY;
}

// Needs a current context, since glGetString and glGetIntegerv ask the one bound to this thread.
void ReadDeviceInfo(GlDeviceInfo& info, bool software) {
    auto text = [](GLenum name) {
        const auto* s = reinterpret_cast<const char*>(glGetString(name));
        return std::string(s ? s : "");
    };
    info.Vendor = text(GL_VENDOR);
    info.Renderer = text(GL_RENDERER);
    info.Version = text(GL_VERSION);
    // A device may lack the software extension and still render on the CPU, so Mesa's software
    // renderers are recognised by name as well.
    info.Software = software || info.Renderer.find("llvmpipe") != std::string::npos ||
                    info.Renderer.find("softpipe") != std::string::npos;
    glGetIntegerv(GL_MAX_SAMPLES, &info.MaxSamples);
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &info.MaxTextureSize);
}

}  // namespace

GlContext::~GlContext() {
    if (!handles_) return;
    if (handles_->Display != EGL_NO_DISPLAY) {
        // A context that is still current is only marked for deletion by eglDestroyContext, so it
        // is unbound first. This affects the calling thread alone.
        if (eglGetCurrentContext() == handles_->Context)
            eglMakeCurrent(handles_->Display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (handles_->Context != EGL_NO_CONTEXT) eglDestroyContext(handles_->Display, handles_->Context);
        if (handles_->Surface != EGL_NO_SURFACE) eglDestroySurface(handles_->Display, handles_->Surface);
        // Displays stay initialised: EGL displays are process-wide and shared by contexts.
    }
}

std::unique_ptr<GlContext> GlContext::CreateOffscreen(GlDeviceKind kind) {
    std::unique_ptr<GlContext> context(new GlContext());
    context->handles_ = std::make_unique<Handles>();
    Handles& h = *context->handles_;

    bool software = false;
    // The display must be found and initialised before its extensions can be queried or a context
    // created.
    h.Display = OpenDisplay(kind, software);
    if (h.Display == EGL_NO_DISPLAY) {
        if (kind == GlDeviceKind::Hardware)
            throw GraphicsError("Cannot create the OpenGL context: EGL offers no hardware device");
        throw GraphicsError(EglFailure("opening a surfaceless display"));
    }
    EGLint major = 0, minor = 0;
    if (!eglInitialize(h.Display, &major, &minor)) throw GraphicsError(EglFailure("eglInitialize"));
    if (!HasExtension(eglQueryString(h.Display, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context"))
        throw GraphicsError("Cannot create the OpenGL context: the display has no surfaceless contexts");
    // EGL starts each thread with OpenGL ES bound; without this call eglCreateContext would not
    // make a desktop OpenGL context.
    if (!eglBindAPI(EGL_OPENGL_API)) throw GraphicsError(EglFailure("eglBindAPI"));

    // A surface type of 0 asks for no surface support. Leaving it out would apply EGL's default,
    // the window bit, and drop configs that cannot draw to windows.
    const EGLint configAttributes[] = {EGL_SURFACE_TYPE, 0, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint configCount = 0;
    if (!eglChooseConfig(h.Display, configAttributes, &config, 1, &configCount) || configCount < 1)
        config = nullptr;  // EGL_KHR_no_config_context: a context without a config

    h.Context = eglCreateContext(h.Display, config, EGL_NO_CONTEXT, CoreContextAttributes);
    if (h.Context == EGL_NO_CONTEXT) throw GraphicsError(EglFailure("eglCreateContext"));
    // Kept for CreateSharing, which creates its context with the same config.
    h.Config = config;
    context->MakeCurrent();

    GlDeviceInfo& info = context->info_;
    ReadDeviceInfo(info, software);
    // Can be known only after creation, when the renderer name is readable; throwing here destroys
    // the new context.
    if (kind == GlDeviceKind::Hardware && info.Software)
        throw GraphicsError("Cannot create the OpenGL context: the hardware device renders in software");
    // epoxy reports ten times the major version plus the minor, so 3.3 is 33 and 3.2 is refused as
    // 32. It reads the current context.
    if (epoxy_gl_version() < 33)
        throw GraphicsError("Cannot create the OpenGL context: OpenGL 3.3 is needed, the device offers " +
                            info.Version);
    return context;
}

std::unique_ptr<GlContext> GlContext::CreateForWindow(void* x11Display, unsigned long window) {
    if (x11Display == nullptr || window == 0)
        throw GraphicsError("Cannot create the OpenGL context: there is no window to draw into");
    if (!HasExtension(eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS), "EGL_EXT_platform_x11"))
        throw GraphicsError("Cannot create the OpenGL context: EGL offers no X11 platform");
    std::unique_ptr<GlContext> context(new GlContext());
    context->handles_ = std::make_unique<Handles>();
    Handles& h = *context->handles_;
    h.Display = eglGetPlatformDisplayEXT(EGL_PLATFORM_X11_EXT, x11Display, nullptr);
    if (h.Display == EGL_NO_DISPLAY) throw GraphicsError(EglFailure("opening the X11 display"));
    EGLint major = 0, minor = 0;
    if (!eglInitialize(h.Display, &major, &minor)) throw GraphicsError(EglFailure("eglInitialize"));
    if (!eglBindAPI(EGL_OPENGL_API)) throw GraphicsError(EglFailure("eglBindAPI"));
    // The colour sizes are minimums, so configs with more than 8 bits a channel can match too.
    const EGLint configAttributes[] = {EGL_SURFACE_TYPE,
                                       EGL_WINDOW_BIT,
                                       EGL_RENDERABLE_TYPE,
                                       EGL_OPENGL_BIT,
                                       EGL_RED_SIZE,
                                       8,
                                       EGL_GREEN_SIZE,
                                       8,
                                       EGL_BLUE_SIZE,
                                       8,
                                       EGL_NONE};
    EGLint count = 0;
    // Passing no array returns just the number of matches, which sizes the vector for the second
    // call.
    eglChooseConfig(h.Display, configAttributes, nullptr, 0, &count);
    std::vector<EGLConfig> configs(static_cast<std::size_t>(std::max(count, 0)));
    if (count > 0) eglChooseConfig(h.Display, configAttributes, configs.data(), count, &count);
    // The window's visual decides which config fits: the first whose surface can be made wins.
    EGLConfig chosen = nullptr;
    // Ends at the first surface created; a config that fails leaves EGL_NO_SURFACE and the next is
    // tried.
    for (EGLint i = 0; i < count && h.Surface == EGL_NO_SURFACE; ++i) {
        EGLNativeWindowType native = static_cast<EGLNativeWindowType>(window);
        h.Surface = eglCreateWindowSurface(h.Display, configs[static_cast<std::size_t>(i)], native, nullptr);
        if (h.Surface != EGL_NO_SURFACE) chosen = configs[static_cast<std::size_t>(i)];
    }
    if (h.Surface == EGL_NO_SURFACE) throw GraphicsError(EglFailure("eglCreateWindowSurface"));
    // Uses the config that made the surface, because eglMakeCurrent needs the two to be
    // compatible.
    h.Context = eglCreateContext(h.Display, chosen, EGL_NO_CONTEXT, CoreContextAttributes);
    if (h.Context == EGL_NO_CONTEXT) throw GraphicsError(EglFailure("eglCreateContext"));
    h.Config = chosen;
    context->MakeCurrent();
    // No device was picked here, so the renderer name alone decides whether this counts as
    // software.
    ReadDeviceInfo(context->info_, false);
    if (epoxy_gl_version() < 33)
        throw GraphicsError("Cannot create the OpenGL context: OpenGL 3.3 is needed, the device offers " +
                            context->info_.Version);
    return context;
}

// Textures and buffers are shared both ways, but container objects such as framebuffers and vertex
// arrays belong to one context. The result has no surface, so it cannot present.
std::unique_ptr<GlContext> GlContext::CreateSharing() const {
    if (!handles_ || handles_->Context == EGL_NO_CONTEXT)
        throw GraphicsError("Cannot create the OpenGL context: there is no context to share with");
    // Checked here as well because this context may come from CreateForWindow, which does not
    // require the extension.
    if (!HasExtension(eglQueryString(handles_->Display, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context"))
        throw GraphicsError("Cannot create the OpenGL context: the display has no surfaceless contexts");
    std::unique_ptr<GlContext> context(new GlContext());
    context->handles_ = std::make_unique<Handles>();
    Handles& h = *context->handles_;
    // Sharing works only within one display, and reusing the config keeps the two contexts
    // compatible.
    h.Display = handles_->Display;
    h.Config = handles_->Config;
    h.Context = eglCreateContext(h.Display, h.Config, handles_->Context, CoreContextAttributes);
    if (h.Context == EGL_NO_CONTEXT) throw GraphicsError(EglFailure("eglCreateContext"));
    // Copied instead of queried, since the new context is not current and the device is the same.
    context->info_ = info_;
    return context;
}

bool GlContext::HasWindowSurface() const {
    return handles_ && handles_->Surface != EGL_NO_SURFACE;
}

void GlContext::SwapBuffers(int interval) {
    if (!HasWindowSurface()) throw GraphicsError("Cannot present: the context has no window surface");
    // eglSwapInterval acts on the surface bound to the current context, so this context must be
    // current here.
    if (interval != handles_->Interval) {
        eglSwapInterval(handles_->Display, interval);
        handles_->Interval = interval;
    }
    if (!eglSwapBuffers(handles_->Display, handles_->Surface)) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%04X", static_cast<unsigned>(eglGetError()));
        throw GraphicsError(std::string("Cannot present the frame: eglSwapBuffers failed (EGL error ") + code + ")");
    }
}

// Needs this context to be current. It leaves the scissor test off, all colour channels writable
// and the window's framebuffer bound, so callers must set their own state again.
void GlContext::Present(unsigned framebuffer, int width, int height, int interval) {
    if (!HasWindowSurface()) throw GraphicsError("Cannot present: the context has no window surface");
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // Scissor and colour mask also limit a blit, so leftovers from rendering could hide parts of
    // the frame or drop channels.
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // Source and target rectangles are equal, so pixels are copied one to one without scaling or
    // flipping.
    glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // GL keeps an error until it is read, so one raised by an earlier call can surface here too.
    if (const GLenum error = glGetError(); error != GL_NO_ERROR)
        throw GraphicsError("Cannot present the frame: GL error " + std::to_string(error));
    SwapBuffers(interval);
}

void GlContext::MakeCurrent() {
    // For contexts without a window Surface is EGL_NO_SURFACE, which EGL accepts only with
    // surfaceless support; hence the extension checks at creation.
    if (!eglMakeCurrent(handles_->Display, handles_->Surface, handles_->Surface, handles_->Context))
        throw GraphicsError(EglFailure("eglMakeCurrent"));
}

bool GlContext::IsCurrent() const {
    return handles_ && eglGetCurrentContext() == handles_->Context;
}

void GlContext::ReleaseCurrent() {
    // A context can be current on one thread at a time, so it must be released here before another
    // thread calls MakeCurrent. The context itself stays alive.
    eglMakeCurrent(handles_->Display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

}  // namespace tessaly::platform

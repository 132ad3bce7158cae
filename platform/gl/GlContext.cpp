#include "platform/gl/GlContext.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <cstring>
#include <vector>

namespace tessaly::platform {

struct GlContext::Handles {
    EGLDisplay Display = EGL_NO_DISPLAY;
    EGLContext Context = EGL_NO_CONTEXT;
};

namespace {

bool HasExtension(const char* list, const char* name) {
    if (list == nullptr) return false;
    const std::size_t length = std::strlen(name);
    for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += length) {
        const bool startOk = p == list || p[-1] == ' ';
        const bool endOk = p[length] == ' ' || p[length] == '\0';
        if (startOk && endOk) return true;
    }
    return false;
}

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
        if (eglQueryDevicesEXT(0, nullptr, &count) && count > 0) {
            std::vector<EGLDeviceEXT> devices(static_cast<std::size_t>(count));
            eglQueryDevicesEXT(count, devices.data(), &count);
            for (EGLint i = 0; i < count; ++i) {
                const char* deviceExtensions = eglQueryDeviceStringEXT(devices[i], EGL_EXTENSIONS);
                if (HasExtension(deviceExtensions, "EGL_MESA_device_software") != wantSoftware) continue;
                EGLDisplay display = eglGetPlatformDisplayEXT(EGL_PLATFORM_DEVICE_EXT, devices[i], nullptr);
                if (display != EGL_NO_DISPLAY) {
                    software = wantSoftware;
                    return display;
                }
            }
        }
    }
    if (wantSoftware && HasExtension(clientExtensions, "EGL_MESA_platform_surfaceless"))
        return eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    return EGL_NO_DISPLAY;
}

}  // namespace

GlContext::~GlContext() {
    if (!handles_) return;
    if (handles_->Display != EGL_NO_DISPLAY) {
        if (eglGetCurrentContext() == handles_->Context)
            eglMakeCurrent(handles_->Display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (handles_->Context != EGL_NO_CONTEXT) eglDestroyContext(handles_->Display, handles_->Context);
        // The display stays initialised: EGL displays are process-wide and shared by contexts.
    }
}

std::unique_ptr<GlContext> GlContext::CreateOffscreen(GlDeviceKind kind) {
    std::unique_ptr<GlContext> context(new GlContext());
    context->handles_ = std::make_unique<Handles>();
    Handles& h = *context->handles_;

    bool software = false;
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
    if (!eglBindAPI(EGL_OPENGL_API)) throw GraphicsError(EglFailure("eglBindAPI"));

    const EGLint configAttributes[] = {EGL_SURFACE_TYPE, 0, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint configCount = 0;
    if (!eglChooseConfig(h.Display, configAttributes, &config, 1, &configCount) || configCount < 1)
        config = nullptr;  // EGL_KHR_no_config_context: a context without a config

    const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                        EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                        EGL_NONE};
    h.Context = eglCreateContext(h.Display, config, EGL_NO_CONTEXT, contextAttributes);
    if (h.Context == EGL_NO_CONTEXT) throw GraphicsError(EglFailure("eglCreateContext"));
    context->MakeCurrent();

    GlDeviceInfo& info = context->info_;
    auto text = [](GLenum name) {
        const auto* s = reinterpret_cast<const char*>(glGetString(name));
        return std::string(s ? s : "");
    };
    info.Vendor = text(GL_VENDOR);
    info.Renderer = text(GL_RENDERER);
    info.Version = text(GL_VERSION);
    info.Software = software || info.Renderer.find("llvmpipe") != std::string::npos;
    if (kind == GlDeviceKind::Hardware && info.Software)
        throw GraphicsError("Cannot create the OpenGL context: the hardware device renders in software");
    glGetIntegerv(GL_MAX_SAMPLES, &info.MaxSamples);
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &info.MaxTextureSize);
    if (epoxy_gl_version() < 33)
        throw GraphicsError("Cannot create the OpenGL context: OpenGL 3.3 is needed, the device offers " +
                            info.Version);
    return context;
}

void GlContext::MakeCurrent() {
    if (!eglMakeCurrent(handles_->Display, EGL_NO_SURFACE, EGL_NO_SURFACE, handles_->Context))
        throw GraphicsError(EglFailure("eglMakeCurrent"));
}

bool GlContext::IsCurrent() const { return handles_ && eglGetCurrentContext() == handles_->Context; }

void GlContext::ReleaseCurrent() {
    eglMakeCurrent(handles_->Display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

}  // namespace tessaly::platform

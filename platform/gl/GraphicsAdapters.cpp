/*
 * Lists the EGL devices of the machine and gathers facts about each from two sources: files under
 * /sys/class/drm reached through the device's DRM node, and the strings of a short-lived OpenGL
 * context made on the device. Enumeration runs first and throws when EGL cannot do it; after that
 * a failing lookup for one device only leaves its fields at their defaults. The context strings
 * come last so that the renderer name replaces the node path as description. A guard object saves
 * the thread's EGL binding before the probe context is made and puts it back afterwards.
 */
#include "platform/gl/GraphicsAdapters.h"

#include "platform/Exceptions.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <cstring>

#ifndef EGL_DRM_RENDER_NODE_FILE_EXT
// Defined here only when the EGL header does not have it; the query that uses it is made only
// after the device lists the matching extension.
#define EGL_DRM_RENDER_NODE_FILE_EXT 0x3377
#endif
#include <filesystem>
#include <fstream>

namespace tessaly::platform {

namespace fs = std::filesystem;

namespace {
// Matches whole names in a space-separated list. A plain substring search would find
// EGL_EXT_device_drm inside EGL_EXT_device_drm_render_node; here the character after the match is
// an underscore, so the match is rejected and the search goes on. A null list holds nothing.
bool HasExtension(const char* list, const char* name) {
    if (list == nullptr) return false;
    std::size_t length = std::strlen(name);
    for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += length) {
        // The list start is tested first, so p[-1] is not read before the beginning.
        bool startOk = p == list || p[-1] == ' ';
        bool endOk = p[length] == '\0' || p[length] == ' ';
        if (startOk && endOk) return true;
    }
    return false;
}

// Reads the first word as hexadecimal, with or without the 0x prefix: "0x8086" gives 32902. A
// missing file, an empty one or text that is no number gives 0, the same value as for a device
// without an id.
std::uint32_t ReadHexFile(const fs::path& path) {
    std::ifstream in(path);
    std::string text;
    if (!(in >> text)) return 0;
    try {
        return static_cast<std::uint32_t>(std::stoul(text, nullptr, 16));
    } catch (...) {
        return 0;
    }
}

std::uint64_t ReadNumberFile(const fs::path& path) {
    std::ifstream in(path);
    std::uint64_t value = 0;
    in >> value;
    // A file that cannot be opened or parsed leaves the stream failed, which gives 0.
    return in ? value : 0;
}

// Restores the calling thread's EGL binding when it goes.
class CurrentContextGuard {
public:
    CurrentContextGuard()
        : api_(eglQueryAPI()),
          display_(eglGetCurrentDisplay()),
          draw_(eglGetCurrentSurface(EGL_DRAW)),
          read_(eglGetCurrentSurface(EGL_READ)),
          context_(eglGetCurrentContext()) {}
    ~CurrentContextGuard() {
        if (display_ != EGL_NO_DISPLAY) {
            // Display, surfaces and context go back together, as eglMakeCurrent takes them as one
            // set.
            eglMakeCurrent(display_, draw_, read_, context_);
        } else if (EGLDisplay now = eglGetCurrentDisplay(); now != EGL_NO_DISPLAY) {
            // Nothing was current at the start, so whatever is current now is released rather than
            // left on the thread.
            eglMakeCurrent(now, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        }
        // Restored last, so the calls above still run under the API that the probe bound.
        eglBindAPI(api_);
    }
    CurrentContextGuard(const CurrentContextGuard&) = delete;
    CurrentContextGuard& operator=(const CurrentContextGuard&) = delete;

private:
    EGLenum api_;
    EGLDisplay display_;
    EGLSurface draw_, read_;
    EGLContext context_;
};

// GL_RENDERER and GL_VERSION of a throw-away context on the device. The display stays
// initialised: another part of the process may use the same one.
bool ReadRendererStrings(EGLDeviceEXT device, std::string& renderer, std::string& version) {
    EGLDisplay display = eglGetPlatformDisplayEXT(EGL_PLATFORM_DEVICE_EXT, device, nullptr);
    if (display == EGL_NO_DISPLAY) return false;
    EGLint major = 0, minor = 0;
    if (!eglInitialize(display, &major, &minor)) return false;
    if (!HasExtension(eglQueryString(display, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context")) return false;
    // Placed before the API is bound, so that each later return restores the caller's binding.
    CurrentContextGuard guard;
    if (!eglBindAPI(EGL_OPENGL_API)) return false;
    // A surface type of 0 accepts configs without any surface support. The EGL default asks for
    // window support, which a device display may lack.
    const EGLint configAttributes[] = {EGL_SURFACE_TYPE, 0, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    // No matching config is not a failure yet: a null config asks for a context without one, and
    // eglCreateContext decides whether that works.
    if (!eglChooseConfig(display, configAttributes, &config, 1, &count) || count < 1) config = nullptr;
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, nullptr);
    if (context == EGL_NO_CONTEXT) return false;
    bool ok = false;
    if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        auto text = [](GLenum name) {
            // glGetString may return null, and a std::string must not be built from that.
            const auto* value = reinterpret_cast<const char*>(glGetString(name));
            return value ? std::string(value) : std::string();
        };
        renderer = text(GL_RENDERER);
        version = text(GL_VERSION);
        ok = !renderer.empty();
        // Released before it is destroyed, because EGL puts off destroying a context that is still
        // current.
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    eglDestroyContext(display, context);
    return ok;
}
}  // namespace

// For "4.5 (Core Profile) Mesa 22.3.6" the first dotted number, 4.5, is skipped and 22.3.6 is
// split into 22, 3 and 6, with the fourth part left at 0.
std::optional<std::string> DriverVersionFromGlVersion(const std::string& glVersion) {
    // The GL version leads; the driver's own version is the next dotted number.
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t pos = 0;
    int found = 0;
    while (pos < glVersion.size()) {
        while (pos < glVersion.size() && !isDigit(glVersion[pos])) ++pos;
        std::size_t start = pos;
        while (pos < glVersion.size() && (isDigit(glVersion[pos]) || glVersion[pos] == '.')) ++pos;
        std::string number = glVersion.substr(start, pos - start);
        while (!number.empty() && number.back() == '.') number.pop_back();
        // Also taken by the empty text left when the string ends without another digit.
        if (number.find('.') == std::string::npos) continue;  // not a dotted number
        if (found++ == 0) continue;                           // the GL version itself
        std::string parts[4] = {"0", "0", "0", "0"};
        std::size_t from = 0;
        // Parts past the fourth are dropped.
        for (int i = 0; i < 4 && from <= number.size(); ++i) {
            std::size_t dot = number.find('.', from);
            parts[i] = number.substr(from, dot == std::string::npos ? std::string::npos : dot - from);
            if (dot == std::string::npos) break;
            from = dot + 1;
        }
        return parts[0] + "." + parts[1] + "." + parts[2] + "." + parts[3];
    }
    return std::nullopt;
}

std::vector<GraphicsAdapter> EnumerateGraphicsAdapters() {
    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    // Either extension is enough, since EGL_EXT_device_base also includes the enumeration call.
    if (!HasExtension(clientExtensions, "EGL_EXT_device_enumeration") &&
        !HasExtension(clientExtensions, "EGL_EXT_device_base")) {
        throw NotSupportedError("EGL cannot enumerate devices (EGL_EXT_device_enumeration is missing).");
    }
    EGLint count = 0;
    // With a null array the call only reports how many devices there are.
    if (!eglQueryDevicesEXT(0, nullptr, &count) || count < 0) {
        throw NotSupportedError("EGL device enumeration failed.");
    }
    // At most 64 devices are listed. With none, the second query is skipped and the result is an
    // empty list.
    std::vector<EGLDeviceEXT> devices(static_cast<std::size_t>(std::min(count, 64)));
    if (!devices.empty() && !eglQueryDevicesEXT(static_cast<EGLint>(devices.size()), devices.data(), &count)) {
        throw NotSupportedError("EGL device enumeration failed.");
    }
    // The second call writes count again, so the vector is cut to what was really filled in and
    // never grows past its own size.
    devices.resize(static_cast<std::size_t>(std::max(0, std::min<EGLint>(count, static_cast<EGLint>(devices.size())))));

    std::vector<GraphicsAdapter> adapters;
    for (EGLDeviceEXT device : devices) {
        GraphicsAdapter adapter;
        const char* extensions = eglQueryDeviceStringEXT(device, EGL_EXTENSIONS);
        adapter.IsSoftware = HasExtension(extensions, "EGL_MESA_device_software");
        const char* node = nullptr;
        // The render node is preferred; the primary node is asked for only when this yields
        // nothing.
        if (HasExtension(extensions, "EGL_EXT_device_drm_render_node")) {
            node = eglQueryDeviceStringEXT(device, EGL_DRM_RENDER_NODE_FILE_EXT);
        }
        if (node == nullptr && HasExtension(extensions, "EGL_EXT_device_drm")) {
            node = eglQueryDeviceStringEXT(device, EGL_DRM_DEVICE_FILE_EXT);
        }
        if (node != nullptr) {
            // A node such as /dev/dri/renderD128 leads to /sys/class/drm/renderD128/device.
            fs::path sys = fs::path("/sys/class/drm") / fs::path(node).filename() / "device";
            adapter.VendorId = ReadHexFile(sys / "vendor");
            adapter.DeviceId = ReadHexFile(sys / "device");
            // Stays 0 where the kernel driver publishes no such file.
            adapter.DedicatedVideoMemory = ReadNumberFile(sys / "mem_info_vram_total");
            adapter.Description = node;
        }
        std::string renderer, version;
        if (ReadRendererStrings(device, renderer, version)) {
            adapter.Description = renderer;
            adapter.DriverVersion = DriverVersionFromGlVersion(version);
        }
        // Reached with an empty text only when there was neither a node nor a renderer string.
        if (adapter.Description.empty()) adapter.Description = adapter.IsSoftware ? "software" : "unknown";
        adapters.push_back(std::move(adapter));
    }
    return adapters;
}

}  // namespace tessaly::platform

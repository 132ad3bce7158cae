#pragma once
// The graphics adapters of the machine, from EGL device enumeration (EGL_EXT_device_enumeration).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessaly::platform {

struct GraphicsAdapter {
    // GL_RENDERER of a context on the device ("llvmpipe (LLVM 15.0.6, 256 bits)"), else the
    // device's DRM node.
    std::string Description;
    // PCI ids from /sys/class/drm; 0 for a device without one (software).
    std::uint32_t VendorId = 0;
    std::uint32_t DeviceId = 0;
    // Four numbers from the driver's version ("22.3.6.0" for Mesa 22.3.6); none when unknown.
    std::optional<std::string> DriverVersion;
    std::uint64_t DedicatedVideoMemory = 0;
    // The device is a software renderer (EGL_MESA_device_software).
    bool IsSoftware = false;
};

// Every EGL device in enumeration order. Throws NotSupportedError when EGL cannot enumerate
// devices. Leaves the calling thread's current context as it found it.
std::vector<GraphicsAdapter> EnumerateGraphicsAdapters();

// The four-number form of a GL_VERSION text's driver version ("4.5 (Core Profile) Mesa 22.3.6"
// gives "22.3.6.0"); none when it holds no version after the GL version.
std::optional<std::string> DriverVersionFromGlVersion(const std::string& glVersion);

}  // namespace tessaly::platform

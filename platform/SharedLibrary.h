#pragma once
// Loading shared libraries, and the files the running code came from. Used by the elevation
// launcher too, so it depends on nothing else of the platform layer.
#include <filesystem>
#include <optional>
#include <string>

namespace tessaly::platform {

// The executable file (/proc/self/exe); none when it cannot be read.
std::optional<std::filesystem::path> ExecutablePath();

// The file of the program or library that holds `address`, as the loader names it (possibly
// relative, or empty, for the main program); none when no loaded file holds it.
std::optional<std::string> ModuleFileOf(const void* address);

// A library loaded with all its symbols bound at once and kept for the rest of the process: the
// code it runs may outlive any one user of it.
class SharedLibrary {
public:
    // Loads `path`; when it cannot be loaded, Loaded() is false and Error() says why.
    explicit SharedLibrary(const std::string& path);

    bool Loaded() const noexcept { return handle_ != nullptr; }
    const std::string& Error() const noexcept { return error_; }
    // The address of an exported symbol; null when there is none.
    void* Symbol(const char* name) const noexcept;

private:
    void* handle_ = nullptr;
    std::string error_;
};

}  // namespace tessaly::platform

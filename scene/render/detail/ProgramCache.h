#pragma once
// Linked program binaries on disk, so that a later process skips compiling and linking them: the
// first frame of a thumbnail process waits for nothing else. An entry is found by the device
// (vendor, renderer, driver version) and the program's text, so a new driver or changed shader
// text finds none. Entries are replaced atomically; one that cannot be read, is damaged or is
// refused by the driver counts as none and is written anew.
#include <epoxy/gl.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace tessaly::render::detail {

class ProgramCache {
public:
    // The cache in the product's cache folder ($XDG_CACHE_HOME/Tessaly/programs).
    static std::filesystem::path DefaultFolder();
    explicit ProgramCache(std::filesystem::path folder = DefaultFolder());

    // Whether the current context can hand out and take back program binaries.
    static bool Supported();

    // Gives program (a new program object) the binary stored for text; false when there is none
    // or it was not taken, and program is then to be compiled and linked as usual.
    bool Load(GLuint program, std::string_view text) const;
    // Keeps the binary of program (linked from text with the retrievable hint) for later
    // processes; a failure is traced, and this cache then stores nothing more.
    void Store(GLuint program, std::string_view text) const;

    // The file that holds the entry for text on the current device.
    std::filesystem::path EntryPath(std::string_view text) const;

private:
    std::filesystem::path folder_;
    mutable bool unwritable_ = false;
};

}  // namespace tessaly::render::detail

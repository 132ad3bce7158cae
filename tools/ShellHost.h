#pragma once
// What a file manager does to reach a shell handler: finds the class registered for the file's
// extension and the library registered for the class (the user's hive first, then the
// machine's), loads the library and asks its class factory for an instance. Without a
// registration it uses our own class and the library installed beside the program.
#include "shell/Com/ShellInterfaces.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly::shell {

enum class HandlerKind { Thumbnail, Properties, Preview };

class ShellHost {
public:
    // The class for the file's extension, or the product's own class of that kind.
    static std::string HandlerClass(const std::filesystem::path& file, HandlerKind kind);
    // The library registered for the class (the user's hive first); none when not registered.
    static std::optional<std::filesystem::path> RegisteredLibrary(const std::string& clsid);
    // The library registered for the class, or <program folder>/../lib/tessaly/TessalyPreview.so.
    static std::filesystem::path LibraryOf(const std::string& clsid);
    // The class factory of the class in the library, which stays loaded; a failure throws with
    // the failing step's code.
    static ComPtr<IClassFactory> FactoryOf(const std::filesystem::path& library, const std::string& clsid);
    // An instance of the class answering iid; a failure throws with the failing step's code.
    static ComPtr<IUnknown> Create(const std::string& clsid, const GUID& iid);
    // The handler of that kind for the file, initialised with the file's path; null when the
    // handler did not take the file (its status says no more than that).
    static ComPtr<IUnknown> ForFile(const std::filesystem::path& file, HandlerKind kind);
    // A path for the freedesktop form of an input: a path as it is, or a file:// URI decoded.
    // None for another scheme or a malformed URI.
    static std::optional<std::filesystem::path> PathFromUri(std::string_view input);
};

}  // namespace tessaly::shell

// The elevation launcher: started through pkexec with a library name and an entry point, it
// loads that library from its own folder only (the folder it is installed in, owned by root)
// and calls the entry point the way rundll32 would.
//   tessaly-shell-launcher <library name> InstallShell|UninstallShell
// Exit codes: 0 the entry point ran; 2 usage; 3 library refused; 4 not loadable; 5 no entry
// point. (pkexec itself uses 126 and 127 for a declined or failed authorisation.)
#include "platform/FileFacts.h"
#include "platform/SharedLibrary.h"
#include "platform/TrustedLibrary.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {
// The rundll32 entry-point signature: window, instance, command line, show command.
using EntryPoint = void (*)(void*, void*, const char*, int);

bool KnownEntryPoint(const char* name) {
    return std::strcmp(name, "InstallShell") == 0 || std::strcmp(name, "UninstallShell") == 0;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || !KnownEntryPoint(argv[2])) {
        std::fprintf(stderr, "usage: %s <library name> InstallShell|UninstallShell\n", argc > 0 ? argv[0] : "launcher");
        return 2;
    }
    const auto self = tessaly::platform::ExecutablePath();
    if (!self) {
        std::fprintf(stderr, "cannot find the launcher's own folder\n");
        return 3;
    }
    std::string folder = self->string();
    folder.erase(folder.rfind('/'));
    if (folder.empty()) folder = "/";

    // Elevated (root) only root's files are trusted; run as a user, that user's too.
    auto library = tessaly::platform::OpenTrustedLibrary(folder, argv[1], tessaly::platform::EffectiveUserId());
    if (library.Fd < 0) {
        std::fprintf(stderr, "refused: %s\n", library.Error.c_str());
        return 3;
    }
    // Loading through the descriptor loads exactly the file that was checked.
    std::string path = "/proc/self/fd/" + std::to_string(library.Fd);
    const tessaly::platform::SharedLibrary handle(path);
    if (!handle.Loaded()) {
        std::fprintf(stderr, "cannot load: %s\n", handle.Error().c_str());
        return 4;
    }
    auto entry = reinterpret_cast<EntryPoint>(handle.Symbol(argv[2]));
    if (entry == nullptr) {
        std::fprintf(stderr, "no entry point %s\n", argv[2]);
        return 5;
    }
    entry(nullptr, nullptr, "", 0);
    return 0;
}

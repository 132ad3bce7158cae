#include "platform/Exceptions.h"
#include "scene/ArchiveReader.h"

namespace tessaly::scene {

// Stands in until the RAR reader is wired: every RAR container reports that it cannot be read.
std::unique_ptr<IArchiveReader> OpenRarArchive(std::unique_ptr<platform::Stream>) {
    throw NotSupportedError("RAR archives cannot be read by this build");
}

}  // namespace tessaly::scene

#pragma once
// What a Linux desktop reads of the integration: a shared-mime-info package that adds the STEP
// type, the thumbnailer entry naming our thumbnailer command, and the refreshed MIME database.
#include <filesystem>

namespace tessaly::shell {

class DesktopEntries {
public:
    static std::filesystem::path MimeFolder();
    static std::filesystem::path MimePackage();
    static std::filesystem::path ThumbnailerEntry();

    // Each returns the number of steps that failed (traced).
    static int Install();
    static int Uninstall();
};

}  // namespace tessaly::shell

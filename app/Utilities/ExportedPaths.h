#pragma once
// The folders and files this process's exports wrote: the only targets a notification may open.
#include <string>

namespace tessaly::app {

class ExportedPaths {
public:
    static void Add(const std::string& path);
    // Whether the path (made absolute and normal) was added.
    static bool Contains(const std::string& path);
};

}  // namespace tessaly::app

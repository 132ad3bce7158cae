#include "platform/ElevatedRunner.h"

namespace tessaly::platform {

ChildProcess PkexecRunner::Start(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    // A fixed path: the search path is the caller's to change.
    std::vector<std::string> words{program.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return ChildProcess::Start("/usr/bin/pkexec", words);
}

}  // namespace tessaly::platform

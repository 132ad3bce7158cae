#pragma once
// Starting a program with administrator rights: pkexec in production (its prompt asks the user),
// a plain start where no elevation is wanted (tests, a process that already runs as root).
#include "platform/ChildProcess.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tessaly::platform {

class IElevatedRunner {
public:
    virtual ~IElevatedRunner() = default;
    // Starts the program (an absolute path) with the arguments as an argument vector; throws
    // IoError when it cannot be started.
    virtual ChildProcess Start(const std::filesystem::path& program, const std::vector<std::string>& arguments) = 0;
    // Whether an exit code is the front end's own answer that the user declined or could not
    // authorise, so the program never ran.
    virtual bool IsDeclined(int exitCode) const = 0;
};

// pkexec: exit codes 126 (prompt dismissed) and 127 (not authorised, or no agent) are declines.
class PkexecRunner final : public IElevatedRunner {
public:
    ChildProcess Start(const std::filesystem::path& program, const std::vector<std::string>& arguments) override;
    bool IsDeclined(int exitCode) const override { return exitCode == 126 || exitCode == 127; }
};

// Starts the program as it is, with the caller's rights.
class DirectRunner final : public IElevatedRunner {
public:
    ChildProcess Start(const std::filesystem::path& program, const std::vector<std::string>& arguments) override {
        return ChildProcess::Start(program, arguments);
    }
    bool IsDeclined(int) const override { return false; }
};

}  // namespace tessaly::platform

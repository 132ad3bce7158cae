#pragma once
// Why a shell handler showed nothing for a file. The handlers answer with a status alone, so the
// host programs load the file once more, in process, through the loader the handlers use and
// within what is left of the handlers' time limit, and tell the load's first problem in plain
// words, as the application does. A handler that used up its time limit was stopped by it, and
// its file is not loaded again.
#include <chrono>
#include <filesystem>
#include <string>

namespace tessaly::tools {

// The first problem of that load ("'x.step' is a named pipe, not a file that can be read"), or a
// sentence naming the file when the load finds none. spent: how long the handler took.
std::string LoadFailure(const std::filesystem::path& file, std::chrono::steady_clock::duration spent);

}  // namespace tessaly::tools

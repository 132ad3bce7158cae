// A second process for the cross-process tests of the named event:
//   event-wait <name> <folder> <timeout ms>   prints "ready", then "woke <steady ns>" or "timeout"
//   event-set-and-die <name> <folder>         sets the event and is killed before it resets it
//   event-hold <name> <folder> <release file> sets the event, prints "set", and resets it once the
//                                             file exists (or after two minutes)
#include "platform/NamedEvent.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <thread>

namespace {
long long SteadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: %s event-wait|event-set-and-die|event-hold <name> <folder> [timeout ms|release file]\n",
                     argv[0]);
        return 2;
    }
    try {
        auto event = tessaly::platform::NamedEvent::CreateOrOpen(argv[2], argv[3]);
        if (std::strcmp(argv[1], "event-wait") == 0 && argc >= 5) {
            std::printf("ready\n");
            std::fflush(stdout);
            bool woke = event->Wait(std::chrono::milliseconds(std::atoi(argv[4])));
            long long now = SteadyNanoseconds();
            if (woke) {
                std::printf("woke %lld\n", now);
            } else {
                std::printf("timeout\n");
            }
            return 0;
        }
        if (std::strcmp(argv[1], "event-hold") == 0 && argc >= 5) {
            event->Set();
            std::printf("set\n");
            std::fflush(stdout);
            const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
            while (!std::filesystem::exists(argv[4]) && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            event->Reset();
            return std::filesystem::exists(argv[4]) ? 0 : 4;
        }
        if (std::strcmp(argv[1], "event-set-and-die") == 0) {
            event->Set();
            std::raise(SIGKILL);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 3;
    }
    return 2;
}

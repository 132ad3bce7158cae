// A second process for the cross-process tests of the named event:
//   event-wait <name> <folder> <timeout ms>   prints "ready", then "woke <steady ns>" or "timeout"
//   event-set-and-die <name> <folder>         sets the event and is killed before it resets it
//   event-pulse <name> <folder> <ms>          sets the event, and resets it that much later
#include "platform/NamedEvent.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>

namespace {
long long SteadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s event-wait|event-set-and-die <name> <folder> [timeout ms]\n", argv[0]);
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
        if (std::strcmp(argv[1], "event-pulse") == 0 && argc >= 5) {
            event->Set();
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[4])));
            event->Reset();
            return 0;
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

#pragma once
// The listening side of the preview refresh pulse: one background thread per process waits on the
// product's refresh event, reloads the settings, re-applies the language and calls the callbacks.
#include <functional>

namespace tessaly::shell {

class PreviewRefreshListener {
public:
    using Callback = std::function<void()>;

    // Adds the callback (when given) and starts the listener thread once.
    static void Listen(Callback callback);
    // The work done on each pulse; a callback's exception ends it and escapes.
    static void Refresh();
    // Starts the waiting loop with the action on a background thread.
    static void StartListening(std::function<void()> action);
    // How many refreshes ran in this process (tests).
    static int RefreshCount();
};

}  // namespace tessaly::shell

#pragma once
// The UI thread's queue: work posted from any thread runs later on the thread of the event loop.
#include <functional>

namespace tessaly::app {

class Dispatcher {
public:
    // False when there is no application object to run it.
    static bool TryEnqueue(std::function<void()> work);
};

}  // namespace tessaly::app

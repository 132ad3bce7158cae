#pragma once
// How a host program drives the windows of one thread: wait until the descriptor is readable or
// the timeout has passed, then dispatch. Any event loop (Qt, GLib, poll) can do it.
namespace tessaly::platform {

class IWindowEventSource {
public:
    virtual ~IWindowEventSource() = default;
    // Readable when X events or posted messages wait; -1 without a connection to the X server.
    virtual int FileDescriptor() const = 0;
    // Milliseconds until work is due (timers, paints, events already read): 0 when some is due
    // now, -1 when nothing is scheduled.
    virtual int NextTimeout() const = 0;
    // Handles everything that is due: X events, posted messages, timers, then paints.
    virtual void Dispatch() = 0;
};

}  // namespace tessaly::platform

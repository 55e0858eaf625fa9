#pragma once

// Xlib reports protocol errors through one handler for the whole process, and its default
// handler ends the process. The program installs that handler once and never swaps it: every
// connection opened here is registered, and its errors are kept for its owner to take, whatever
// thread the connection runs on. Errors of connections opened elsewhere (the window toolkit's)
// go on to the handler that was there before.
//
// Threads: any. A connection itself is used by one thread (its owner), which takes its errors.

#include <X11/Xlib.h>

#include <memory>
#include <optional>
#include <string>

namespace helper::x11 {

struct DisplayCloser {
    void operator()(Display* display) const;  // closes, then unregisters
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// One X error as the server reported it.
struct XErrorRecord {
    int code = 0;
    int request = 0;  // major opcode of the failed request
    int minor = 0;
    std::string text;  // Xlib's text for the code

    // "BadWindow (invalid Window parameter) (request 18.0)"
    std::string describe() const;
};

// Opens the named display ($DISPLAY for nullptr) with its errors trapped; nullptr on failure.
DisplayPtr open_display(const char* name = nullptr);

// The first X error on this connection since the last call, and clears it. Nothing for a
// connection that was not opened through open_display.
std::optional<XErrorRecord> take_error(Display* display);

}  // namespace helper::x11

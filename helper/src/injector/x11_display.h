#pragma once

// Small pieces both X11 backends share: an owning Display pointer and a trap that turns the
// X errors of a connection into values instead of Xlib's default handler ending the process.

#include <X11/Xlib.h>

#include <memory>
#include <optional>
#include <string>

namespace helper::injector::x11 {

struct DisplayCloser {
    void operator()(Display* display) const;  // unregisters the error trap, then closes
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Opens the display named by $DISPLAY with its errors trapped.
DisplayPtr open_display();

// The text of the first X error on this connection since the last call, and clears it.
std::optional<std::string> take_error(Display* display);

}  // namespace helper::injector::x11

#pragma once

// The X11 grabber's own entry, for tests and tools that pick the display or the copy path.
// ScreenGrabber::open uses $DISPLAY and shared memory when the server offers it.

#include <memory>

#include "screen/screen_grabber.h"

namespace helper::screen {

enum class X11CopyPath {
    SharedMemory,  // MIT-SHM when the server offers it, else a plain image request
    ImageRequest,  // always a plain image request (XGetSubImage into one client-side image)
};

// `display_name` null means $DISPLAY.
Result<std::unique_ptr<ScreenGrabber>> open_x11_grabber(const char* display_name, X11CopyPath path);

}  // namespace helper::screen

#include "x_client.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace helper::injector::testing {

// Latin-1 keysyms equal their character codes, and Unicode keysyms are the code plus 0x01000000,
// so 0x0100AC00 gives U+AC00. Others, such as XK_Return, give 0.
char32_t keysym_char(unsigned long keysym) {
    if ((keysym >= 0x20 && keysym <= 0x7E) || (keysym >= 0xA0 && keysym <= 0xFF)) {
        return static_cast<char32_t>(keysym);
    }
    if ((keysym & 0xFF000000UL) == 0x01000000UL) {
        return static_cast<char32_t>(keysym & 0x00FFFFFFUL);
    }
    return 0;
}

// A press without a character adds a 0, so the length is the number of key presses.
std::u32string pressed_chars(const std::vector<Seen>& seen) {
    std::u32string out;
    for (const Seen& s : seen) {
        if (s.type == KeyPress) {
            out += keysym_char(s.keysym);
        }
    }
    return out;
}

std::vector<unsigned long> key_presses(const std::vector<Seen>& seen) {
    std::vector<unsigned long> out;
    for (const Seen& s : seen) {
        if (s.type == KeyPress) {
            out.push_back(s.keysym);
        }
    }
    return out;
}

TestWindow::TestWindow() {
    display_ = XOpenDisplay(nullptr);
    query_ = XOpenDisplay(nullptr);
    if (display_ == nullptr || query_ == nullptr || pipe(stop_pipe_) != 0) {
        const char* name = std::getenv("DISPLAY");
        std::fprintf(stderr, "test window: cannot open the display %s\n", name ? name : "");
        std::abort();
    }
    const int screen = DefaultScreen(display_);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask =
        KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
    window_ =
        XCreateWindow(display_, RootWindow(display_, screen), 0, 0,
                      static_cast<unsigned>(DisplayWidth(display_, screen)),
                      static_cast<unsigned>(DisplayHeight(display_, screen)), 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
    XMapRaised(display_, window_);
    XEvent event;
    do {
        XWindowEvent(display_, window_, StructureNotifyMask, &event);
    } while (event.type != MapNotify);
    XSetInputFocus(display_, window_, RevertToPointerRoot, CurrentTime);
    // Xlib loads its keyboard description on the first key look-up; a load that crosses a
    // remap notice can keep the old map for good. Toolkits load it when they start, and so does
    // this window, before any key can arrive.
    (void)XKeysymToKeycode(display_, XK_space);
    XSync(display_, False);
    thread_ = std::thread([this] { run(); });
}

TestWindow::~TestWindow() {
    const char byte = 1;
    (void)!write(stop_pipe_[1], &byte, 1);
    thread_.join();
    close(stop_pipe_[0]);
    close(stop_pipe_[1]);
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
    XCloseDisplay(query_);
}

void TestWindow::run() {
    for (;;) {
        // Xlib may already have read events into its own queue, where poll() cannot see them, so
        // the queue is emptied before each sleep.
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            Seen seen;
            if (event.type == MappingNotify) {
                // Handled in order with the key events, so that a key pressed after a remap is
                // looked up in the new table.
                XRefreshKeyboardMapping(&event.xmapping);
                continue;
            } else if (event.type == KeyPress || event.type == KeyRelease) {
                char text[32] = {};
                KeySym keysym = NoSymbol;
                const int length = XLookupString(&event.xkey, text, sizeof text, &keysym, nullptr);
                seen = {event.type, keysym, std::string(text, static_cast<std::size_t>(length)), 0};
            } else if (event.type == ButtonPress || event.type == ButtonRelease) {
                seen = {event.type, 0, {}, event.xbutton.button};
            } else {
                continue;
            }
            std::lock_guard lock(mutex_);
            seen_.push_back(std::move(seen));
            changed_.notify_all();
        }
        std::array<pollfd, 2> fds{
            {{ConnectionNumber(display_), POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}}};
        poll(fds.data(), fds.size(), -1);
        if (fds[1].revents != 0) {
            return;
        }
    }
}

std::vector<Seen> TestWindow::wait_for(const std::function<bool(const std::vector<Seen>&)>& done,
                                       std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return done(seen_); });
    // On a timeout too, whatever was recorded is returned and the list emptied.
    return std::exchange(seen_, {});
}

std::vector<Seen> TestWindow::until_key_press(unsigned long keysym) {
    // Anywhere in what was seen: the release may have come in before this thread looks.
    return wait_for([keysym](const std::vector<Seen>& seen) {
        return std::any_of(seen.begin(), seen.end(), [keysym](const Seen& s) {
            return s.type == KeyPress && s.keysym == keysym;
        });
    });
}

}  // namespace helper::injector::testing

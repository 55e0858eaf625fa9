// The X11 backends side by side in one process, as in a session: the screen grabber on the
// capture thread, the input facility and the clipboard on threads of their own, each on its own
// connection. An X error on any of them goes to that backend and to no other, and none of them
// ends the process, whichever order they were opened in.
//
// Each case runs in a fresh process (the death-test child re-runs this binary), because what
// matters is how the first connections of a process are opened.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "injector/injector.h"
#include "screen/x11_grabber.h"
#include "x11/error_trap.h"
#include "x_server.h"

// Last: Xlib's macros clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>

namespace {

// A gate in front of two Xlib calls the backends make, defined here so that the backends'
// calls reach it first: it can hold the grabber inside its image request, and it can make the
// next request of either backend name something the server refuses. The real call follows.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool hold_grab = false;  // the next image request waits until this is cleared
    bool grab_waiting = false;
    Drawable bad_drawable = 0;  // the next image request reads this (a destroyed window)
    bool bad_button = false;    // the next button event names a button the pointer lacks
};

Gate gate;

template <typename Function>
Function real(const char* name) {
    void* symbol = dlsym(RTLD_NEXT, name);
    if (symbol == nullptr) {
        std::fprintf(stderr, "%s not found\n", name);
        std::abort();
    }
    Function function = nullptr;
    static_assert(sizeof function == sizeof symbol);
    std::memcpy(&function, &symbol, sizeof function);
    return function;
}

}  // namespace

extern "C" Bool XShmGetImage(Display* display, Drawable drawable, XImage* image, int x, int y,
                             unsigned long plane_mask) {
    static const auto call =
        real<Bool (*)(Display*, Drawable, XImage*, int, int, unsigned long)>("XShmGetImage");
    {
        std::unique_lock lock(gate.mutex);
        if (gate.hold_grab) {
            gate.grab_waiting = true;
            gate.changed.notify_all();
            gate.changed.wait(lock, [] { return !gate.hold_grab; });
            gate.grab_waiting = false;
        }
        if (gate.bad_drawable != 0) {
            drawable = std::exchange(gate.bad_drawable, 0);
        }
    }
    return call(display, drawable, image, x, y, plane_mask);
}

extern "C" int XTestFakeButtonEvent(Display* display, unsigned int button, Bool is_press,
                                    unsigned long delay) {
    static const auto call =
        real<int (*)(Display*, unsigned int, Bool, unsigned long)>("XTestFakeButtonEvent");
    {
        std::lock_guard lock(gate.mutex);
        if (std::exchange(gate.bad_button, false)) {
            button = 250;
        }
    }
    return call(display, button, is_press, delay);
}

namespace helper {
namespace {

// What went wrong in the child, printed for the parent's report.
class Problems {
  public:
    void check(bool ok, const std::string& what) {
        if (!ok) {
            std::fprintf(stderr, "FAILED: %s\n", what.c_str());
            failed_ = true;
        }
    }
    [[noreturn]] void exit() const { std::exit(failed_ ? 3 : 0); }

  private:
    bool failed_ = false;
};

// A window id that the server no longer knows.
Window destroyed_window(Display* display) {
    const Window window =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XDestroyWindow(display, window);
    XSync(display, False);
    return window;
}

// The CLIPBOARD text as another program reads it, waiting for the owner's answer.
std::string read_clipboard(Display* display) {
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const Atom property = XInternAtom(display, "X_ERROR_OWNERS_TEST", False);
    const Window window =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XConvertSelection(display, clipboard, utf8, property, window, CurrentTime);
    XEvent event;
    do {
        XNextEvent(display, &event);
    } while (event.type != SelectionNotify);
    std::string text;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (event.xselection.property != None &&
        XGetWindowProperty(display, window, property, 0, 1 << 20, True, AnyPropertyType, &type,
                           &format, &count, &after, &data) == Success &&
        data != nullptr) {
        text.assign(reinterpret_cast<const char*>(data), count);
        XFree(data);
    }
    XDestroyWindow(display, window);
    return text;
}

// A request for the clipboard, sent to its owner as if from a window that is already gone:
// answering it makes the owner's connection write to a window that does not exist.
void request_clipboard_for_a_gone_window(Display* display) {
    XEvent request{};
    request.xselectionrequest.type = SelectionRequest;
    request.xselectionrequest.owner =
        XGetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False));
    request.xselectionrequest.requestor = destroyed_window(display);
    request.xselectionrequest.selection = XInternAtom(display, "CLIPBOARD", False);
    request.xselectionrequest.target = XInternAtom(display, "UTF8_STRING", False);
    request.xselectionrequest.property = XInternAtom(display, "X_ERROR_OWNERS_TEST", False);
    request.xselectionrequest.time = CurrentTime;
    XSendEvent(display, request.xselectionrequest.owner, False, NoEventMask, &request);
    XSync(display, False);
}

bool contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

void input_opened_during_a_grab() {
    injector::testing::PrivateXServer server;
    Problems problems;
    Display* observer = XOpenDisplay(nullptr);
    problems.check(observer != nullptr, "the test's own connection opens");
    if (observer == nullptr) {
        problems.exit();
    }

    auto grabber = screen::open_x11_grabber(nullptr, screen::X11CopyPath::SharedMemory);
    problems.check(grabber.has_value(), "the grabber opens");
    if (!grabber) {
        problems.exit();
    }
    screen::ScreenGrabber& grab = **grabber;

    // The input side opens while the capture thread is inside a grab.
    {
        std::lock_guard lock(gate.mutex);
        gate.hold_grab = true;
    }
    Result<screen::NativePixels> held_grab = fail("not run");
    std::thread capture([&] { held_grab = grab.grab_native(); });
    {
        std::unique_lock lock(gate.mutex);
        gate.changed.wait(lock, [] { return gate.grab_waiting; });
    }
    auto facility = injector::open_input_facility();
    auto clipboard = injector::take_clipboard();
    {
        std::lock_guard lock(gate.mutex);
        gate.hold_grab = false;
    }
    gate.changed.notify_all();
    capture.join();
    problems.check(held_grab.has_value(), "the held grab completes");
    problems.check(facility.has_value() && clipboard != nullptr, "the input side opens");
    if (!facility || clipboard == nullptr) {
        problems.exit();
    }
    injector::InputFacility& input = **facility;

    // An error on the input facility's connection: its own click fails, the next input works.
    {
        std::lock_guard lock(gate.mutex);
        gate.bad_button = true;
    }
    const auto refused = input.button(protocol::Button::Middle, injector::KeyDirection::Press);
    problems.check(!refused && contains(refused.error().full_text(), "BadValue"),
                   "the refused click is reported to the input facility: " +
                       (refused ? std::string("no error") : refused.error().full_text()));
    problems.check(input.move_pointer(20, 20).has_value(), "the next move works");
    problems.check(grab.grab_native().has_value(), "the grabber saw none of the input's error");

    // An error on the clipboard's connection: it keeps answering.
    problems.check(clipboard->set_text("clipboard text").has_value(), "the clipboard takes a text");
    request_clipboard_for_a_gone_window(observer);
    problems.check(read_clipboard(observer) == "clipboard text",
                   "the clipboard answers after writing to a gone window");

    // An error on the grabber's connection: its grab fails, the next one and the input work.
    {
        std::lock_guard lock(gate.mutex);
        gate.bad_drawable = destroyed_window(observer);
    }
    const auto failed_grab = grab.grab_native();
    problems.check(!failed_grab && contains(failed_grab.error().full_text(), "X 오류 BadDrawable"),
                   "the failed grab is reported to the grabber: " +
                       (failed_grab ? std::string("no error") : failed_grab.error().full_text()));
    problems.check(grab.grab_native().has_value(), "the next grab works");
    problems.check(input.move_pointer(30, 30).has_value(),
                   "the input saw none of the grab's error");

    clipboard.reset();
    facility->reset();
    grabber->reset();
    XCloseDisplay(observer);
    problems.exit();
}

TEST(XErrorOwners, InputOpenedDuringAGrabKeepsItsErrorsAndTheProcessLives) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Before, the grab put back the handler it had found and took the input's with it: the
    // input's next X error reached Xlib's default handler, which ends the process.
    EXPECT_EXIT(input_opened_during_a_grab(), ::testing::ExitedWithCode(0), "");
}

// The handler a window toolkit installed before any trapped connection was opened.
std::atomic<int> toolkit_errors{0};
int toolkit_handler(Display*, XErrorEvent*) {
    ++toolkit_errors;
    return 0;
}

void trapped_and_other_connections() {
    injector::testing::PrivateXServer server;
    Problems problems;
    XSetErrorHandler(toolkit_handler);
    Display* toolkit = XOpenDisplay(nullptr);
    x11::DisplayPtr first = x11::open_display();
    x11::DisplayPtr second = x11::open_display();
    problems.check(toolkit != nullptr && first && second, "the connections open");
    if (toolkit == nullptr || !first || !second) {
        problems.exit();
    }
    const Window gone = destroyed_window(toolkit);

    XMapWindow(first.get(), gone);
    XSync(first.get(), False);
    const auto error = x11::take_error(first.get());
    problems.check(error && error->code == BadWindow && error->request == X_MapWindow,
                   "the error is kept for its connection: " +
                       (error ? error->describe() : std::string("none")));
    problems.check(!x11::take_error(first.get()), "taking the error clears it");
    problems.check(!x11::take_error(second.get()), "the other trapped connection has none");
    problems.check(toolkit_errors == 0, "the toolkit's handler saw none of it");

    XMapWindow(toolkit, gone);
    XSync(toolkit, False);
    problems.check(toolkit_errors == 1, "the toolkit's own error reaches its handler");
    problems.check(!x11::take_error(first.get()) && !x11::take_error(second.get()),
                   "the trapped connections have none of the toolkit's error");

    // Two threads at once, each with its own request: each connection keeps exactly its own.
    const auto provoke = [&](Display* display, int request, int times) {
        int own = 0;
        for (int i = 0; i < times; ++i) {
            if (request == X_MapWindow) {
                XMapWindow(display, gone);
            } else {
                XUnmapWindow(display, gone);
            }
            XSync(display, False);
            const auto seen = x11::take_error(display);
            own += seen && seen->request == request ? 1 : 0;
        }
        return own;
    };
    int first_own = 0;
    std::thread other([&] { first_own = provoke(first.get(), X_MapWindow, 300); });
    const int second_own = provoke(second.get(), X_UnmapWindow, 300);
    other.join();
    problems.check(first_own == 300 && second_own == 300,
                   "each thread saw its own errors: " + std::to_string(first_own) + " and " +
                       std::to_string(second_own) + " of 300");
    problems.check(toolkit_errors == 1, "the toolkit's handler saw none of the threads' errors");

    first.reset();
    second.reset();
    XCloseDisplay(toolkit);
    problems.exit();
}

TEST(XErrorOwners, ConnectionsKeepTheirOwnErrorsAndOthersKeepTheHandlerBefore) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(trapped_and_other_connections(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace helper

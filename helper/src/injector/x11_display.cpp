/*
 * Opens X connections whose errors are stored for the caller to collect. A single process-wide
 * handler, installed by the first open, looks up the failing connection in a mutex-guarded map and
 * records the error as text there. Errors arrive asynchronously, so a caller has to sync with the
 * server before take_error can report on requests it has just sent.
 */
#include "injector/x11_display.h"

#include <fmt/format.h>

#include <map>
#include <mutex>
#include <utility>

namespace helper::injector::x11 {
namespace {

struct Trap {
    std::mutex mutex;
    std::map<Display*, std::optional<std::string>> errors;  // our connections only
    XErrorHandler previous = nullptr;
};

Trap& trap() {
    static Trap instance;
    return instance;
}

int on_error(Display* display, XErrorEvent* event) {
    Trap& t = trap();
    XErrorHandler previous = nullptr;
    {
        std::lock_guard lock(t.mutex);
        if (auto it = t.errors.find(display); it != t.errors.end()) {
            // Only the first error is kept until take_error empties the slot; later ones are often
            // its consequences.
            if (!it->second) {
                char text[256] = {};
                XGetErrorText(display, event->error_code, text, sizeof text);
                it->second =
                    fmt::format("{} (request {}.{})", text, event->request_code, event->minor_code);
            }
            return 0;
        }
        // Copied under the lock but called after its release, so a foreign handler does not run
        // with our mutex held.
        previous = t.previous;
    }
    // Other modules' connections keep whatever handler was there before.
    return previous ? previous(display, event) : 0;
}

}  // namespace

void DisplayCloser::operator()(Display* display) const {
    {
        std::lock_guard lock(trap().mutex);
        trap().errors.erase(display);
    }
    XCloseDisplay(display);
}

DisplayPtr open_display() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        Trap& t = trap();
        XErrorHandler previous = XSetErrorHandler(on_error);
        std::lock_guard lock(t.mutex);
        t.previous = previous;
    });
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return nullptr;
    }
    std::lock_guard lock(trap().mutex);
    // An entry without text marks the connection as ours; on_error passes errors of unlisted
    // connections on.
    trap().errors.emplace(display, std::nullopt);
    return DisplayPtr(display);
}

std::optional<std::string> take_error(Display* display) {
    std::lock_guard lock(trap().mutex);
    auto it = trap().errors.find(display);
    if (it == trap().errors.end()) {
        return std::nullopt;
    }
    return std::exchange(it->second, std::nullopt);
}

}  // namespace helper::injector::x11

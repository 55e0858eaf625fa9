#include "x11/error_trap.h"

#include <fmt/format.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

namespace helper::x11 {
namespace {

struct Registration {
    std::uint64_t serial = 0;
    bool closing = false;  // errors during XCloseDisplay are dropped
    std::optional<XErrorRecord> first_error;
};

struct Registry {
    std::mutex mutex;
    std::map<Display*, Registration> displays;
    std::uint64_t next_serial = 1;
    XErrorHandler previous = nullptr;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

int on_error(Display* display, XErrorEvent* event) {
    // Xlib calls the handler without holding the display's lock; the text is looked up before
    // the registry is locked so that no Xlib call runs under it.
    char text[256] = {};
    XGetErrorText(display, event->error_code, text, sizeof text);
    Registry& r = registry();
    XErrorHandler previous = nullptr;
    {
        std::lock_guard lock(r.mutex);
        if (auto it = r.displays.find(display); it != r.displays.end()) {
            Registration& entry = it->second;
            if (!entry.closing && !entry.first_error) {
                entry.first_error =
                    XErrorRecord{event->error_code, event->request_code, event->minor_code, text};
            }
            return 0;
        }
        previous = r.previous;
    }
    return previous != nullptr ? previous(display, event) : 0;
}

void install_handler() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        r.previous = XSetErrorHandler(on_error);
    });
}

}  // namespace

std::string XErrorRecord::describe() const {
    return fmt::format("{} (request {}.{})", text, request, minor);
}

void DisplayCloser::operator()(Display* display) const {
    Registry& r = registry();
    std::uint64_t serial = 0;
    {
        std::lock_guard lock(r.mutex);
        if (auto it = r.displays.find(display); it != r.displays.end()) {
            it->second.closing = true;
            serial = it->second.serial;
        }
    }
    XCloseDisplay(display);
    // Once closed, the address may already belong to a connection another thread opened:
    // only this connection's own registration is removed.
    std::lock_guard lock(r.mutex);
    if (auto it = r.displays.find(display); it != r.displays.end() && it->second.serial == serial) {
        r.displays.erase(it);
    }
}

DisplayPtr open_display(const char* name) {
    install_handler();
    Display* display = XOpenDisplay(name);
    if (display == nullptr) {
        return nullptr;
    }
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.displays.insert_or_assign(display, Registration{r.next_serial++, false, std::nullopt});
    return DisplayPtr(display);
}

std::optional<XErrorRecord> take_error(Display* display) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.displays.find(display);
    if (it == r.displays.end()) {
        return std::nullopt;
    }
    return std::exchange(it->second.first_error, std::nullopt);
}

}  // namespace helper::x11

#pragma once

// A window of the test's own that covers the screen, holds the keyboard focus and records the
// key and button events it receives. Like an ordinary X client it handles its events as they
// arrive, on a thread of its own, and looks keys up with XLookupString.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _XDisplay Display;  // from <X11/Xlib.h>, kept out of the test files' headers

namespace helper::injector::testing {

struct Seen {
    int type = 0;              // X event type: KeyPress, KeyRelease, ButtonPress, ButtonRelease
    unsigned long keysym = 0;  // keys: the keysym XLookupString found, modifiers applied
    std::string text;          // keys: the Latin-1 text XLookupString gave
    unsigned button = 0;       // buttons: the button number
};

// The character a keysym stands for (Latin-1 and Unicode keysyms), or 0.
char32_t keysym_char(unsigned long keysym);

class TestWindow {
  public:
    TestWindow();
    ~TestWindow();
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    // Waits until done(recorded) holds or the time is up; returns what was recorded since the
    // last wait and forgets it.
    std::vector<Seen> wait_for(const std::function<bool(const std::vector<Seen>&)>& done,
                               std::chrono::milliseconds limit = std::chrono::seconds(3));
    // Waits until a recorded event is a KeyPress of the keysym; the marker stays in.
    std::vector<Seen> until_key_press(unsigned long keysym);

    // A second connection for the test's own queries.
    Display* query_display() const { return query_; }

  private:
    void run();

    Display* display_ = nullptr;
    Display* query_ = nullptr;
    unsigned long window_ = 0;  // Window
    int stop_pipe_[2] = {-1, -1};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Seen> seen_;
    std::thread thread_;
};

// The characters of the key presses, in order.
std::u32string pressed_chars(const std::vector<Seen>& seen);
// The keysyms of the key presses, in order.
std::vector<unsigned long> key_presses(const std::vector<Seen>& seen);

}  // namespace helper::injector::testing

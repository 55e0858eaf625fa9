#pragma once

#include <vector>

namespace helper::gui {

// The toolkit reads a key as held or not once per frame, so a key pressed and released between
// two frames (a quick tap on a busy machine, or a burst of queued input) would never be seen.
// The latch holds such a release back until a frame has seen the key down.
// Owned and called by the UI thread only.
class KeyLatch {
  public:
    struct Event {
        int key = 0;
        int scancode = 0;
        int mods = 0;
    };

    // Whether a key event goes on to the toolkit now (false: the latch keeps the release).
    // Actions are the window system's: 0 release, 1 press, 2 repeat.
    bool admit(int key, int scancode, int action, int mods);

    // Called once a frame has been drawn: the releases held back go out now, in order, and the
    // next frame should come at once so that it sees them.
    std::vector<Event> frame_done();

  private:
    std::vector<int> pressed_this_frame_;
    std::vector<Event> held_;
};

}  // namespace helper::gui

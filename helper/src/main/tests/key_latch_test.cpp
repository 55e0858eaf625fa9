#include "main/key_latch.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace helper::gui {
namespace {

constexpr int RELEASE = 0;
constexpr int PRESS = 1;
constexpr int REPEAT = 2;
constexpr int ENTER = 257;
constexpr int CTRL = 341;
constexpr int V = 86;

struct KeyEvent {
    int key;
    int action;
};

// A toolkit that, like the real one, only looks at which keys are held when a frame starts.
struct FrameReader {
    std::set<int> down;
    std::vector<std::set<int>> frames;

    void apply(int key, int action) {
        if (action == PRESS) {
            down.insert(key);
        } else if (action == RELEASE) {
            down.erase(key);
        }
    }
};

// Each inner list is what arrives before one frame; after the last, frames run until the latch
// has nothing left.
FrameReader run(const std::vector<std::vector<KeyEvent>>& batches) {
    KeyLatch latch;
    FrameReader reader;
    auto frame = [&] {
        reader.frames.push_back(reader.down);
        for (const auto& e : latch.frame_done()) {
            reader.apply(e.key, RELEASE);
        }
    };
    for (const auto& batch : batches) {
        for (const auto& e : batch) {
            if (latch.admit(e.key, 0, e.action, 0)) {
                reader.apply(e.key, e.action);
            }
        }
        frame();
    }
    frame();
    return reader;
}

struct Case {
    std::string name;
    std::vector<std::vector<KeyEvent>> batches;
    std::vector<std::set<int>> frames;  // what each frame saw held
};

TEST(KeyLatch, EveryPressIsSeenByAFrameAndEveryKeyEndsUp) {
    const std::vector<Case> cases = {
        {"tap between two frames", {{{ENTER, PRESS}, {ENTER, RELEASE}}}, {{ENTER}, {}}},
        {"press and release in frames of their own",
         {{{ENTER, PRESS}}, {{ENTER, RELEASE}}},
         {{ENTER}, {}, {}}},
        {"two taps before one frame show as one press",
         {{{ENTER, PRESS}, {ENTER, RELEASE}, {ENTER, PRESS}, {ENTER, RELEASE}}},
         {{ENTER}, {}}},
        {"a held key repeats and is released later",
         {{{ENTER, PRESS}}, {{ENTER, REPEAT}}, {{ENTER, REPEAT}, {ENTER, RELEASE}}},
         {{ENTER}, {ENTER}, {}, {}}},
        {"a shortcut typed whole between two frames keeps its modifier down with the key",
         {{{CTRL, PRESS}, {V, PRESS}, {V, RELEASE}, {CTRL, RELEASE}}},
         {{CTRL, V}, {}}},
        {"a key pressed in an earlier frame is released at once",
         {{{CTRL, PRESS}}, {{V, PRESS}, {V, RELEASE}, {CTRL, RELEASE}}},
         {{CTRL}, {V}, {}}},
    };
    for (const auto& c : cases) {
        const auto reader = run(c.batches);
        EXPECT_EQ(reader.frames, c.frames) << c.name;
        EXPECT_TRUE(reader.down.empty()) << c.name;
    }
}

}  // namespace
}  // namespace helper::gui

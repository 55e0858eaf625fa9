// The injector against a real X server (a private Xvfb): what a client window receives.

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "injector/injector.h"
#include "log_capture.h"
#include "x_client.h"
#include "x_server.h"

// Last: Xlib's macros (None, Bool, True) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace helper::injector {
namespace {

namespace in = protocol::input;
using protocol::Button;
using protocol::InputEvent;
using testing::key_presses;
using testing::LogCapture;
using testing::LogLine;
using testing::Seen;
using testing::TestWindow;

// The server is a function-local static: the first call starts it, later calls reuse it, and it
// stops at process exit. Starting it also sets DISPLAY, so this has to run before anything
// connects to X.
void ensure_server() {
    static testing::PrivateXServer server;
}

std::vector<unsigned> button_presses(const std::vector<Seen>& seen) {
    std::vector<unsigned> out;
    for (const Seen& s : seen) {
        if (s.type == ButtonPress) {
            out.push_back(s.button);
        }
    }
    return out;
}

// Flattens the server's key table: per_code keysyms for each keycode from min_code to max_code.
// With codes 8 to 255 and 7 keysyms per code that is 248 * 7 = 1736 entries. Two snapshots are
// equal only if no entry differs.
std::vector<KeySym> keyboard_mapping(Display* display) {
    int min_code = 0;
    int max_code = 0;
    XDisplayKeycodes(display, &min_code, &max_code);
    int per_code = 0;
    KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(min_code),
                                      max_code - min_code + 1, &per_code);
    // Copied first, because Xlib allocated the table and XFree releases it.
    std::vector<KeySym> out(map, map + (max_code - min_code + 1) * per_code);
    XFree(map);
    return out;
}

class X11InjectorTest : public ::testing::Test {
  protected:
    // The order matters: the server sets DISPLAY, the window then takes the focus so that it gets
    // the keys, and only then is the input facility opened. A failed ASSERT here keeps the test
    // body from running.
    void SetUp() override {
        ensure_server();
        window_ = std::make_unique<TestWindow>();
        auto facility = open_input_facility();
        ASSERT_TRUE(facility) << facility.error().full_text();
        auto size = (*facility)->main_display_size();
        ASSERT_TRUE(size) << size.error().full_text();
        // The screen size was read above because the facility is moved away here.
        injector_ = std::make_unique<Injector>(std::move(*facility), *size, take_clipboard());
    }

    // Stops at the first event that fails. The ASSERT leaves only this helper, so the calling test
    // goes on with the later events of the list unsent.
    void apply_all(std::initializer_list<InputEvent> events) {
        for (const InputEvent& event : events) {
            auto applied = injector_->apply(event);
            ASSERT_TRUE(applied) << applied.error().full_text();
        }
    }

    // What the window saw until the marker: a click of the left button.
    std::vector<Seen> until_marker_click() {
        // X delivers events in order, so once the release of button 1 is the last one recorded,
        // everything injected before it has arrived too. This also works when the events under
        // test produce nothing at all. A test that sends left clicks of its own could end the wait
        // early.
        apply_all({in::MouseDown{Button::Left}, in::MouseUp{Button::Left}});
        auto seen = window_->wait_for([](const std::vector<Seen>& s) {
            return !s.empty() && s.back().type == ButtonRelease && s.back().button == 1;
        });
        EXPECT_GE(seen.size(), 2u);
        // Drops the press and release of the marker: six recorded events become four. After a
        // timeout with fewer than two events the result is empty, as the unsigned subtraction
        // would wrap around.
        seen.resize(seen.size() >= 2 ? seen.size() - 2 : 0);
        return seen;
    }

    // Members are destroyed in reverse order, so the injector goes before the window that receives
    // its input.
    std::unique_ptr<TestWindow> window_;
    std::unique_ptr<Injector> injector_;
};

TEST_F(X11InjectorTest, ReadsTheScreenSize) {
    EXPECT_EQ(injector_->screen().width, 1920);
    EXPECT_EQ(injector_->screen().height, 1080);
}

TEST_F(X11InjectorTest, MovesThePointerToScreenFractions) {
    struct Case {
        double x, y;
        int expected_x, expected_y;  // the server keeps the pointer on the screen
    };
    // Fractions are scaled by the screen size and rounded to the nearest pixel: 0.25 * 1920 = 480
    // and 0.75 * 1080 = 810, while 0.00026 * 1920 = 0.4992 gives 0 and 0.0005 * 1080 = 0.54 gives
    // 1. Values outside 0 to 1 end at the nearest edge.
    const Case cases[] = {
        {0.5, 0.5, 960, 540},     {0.0, 0.0, 0, 0},           {0.25, 0.75, 480, 810},
        {1.0, 1.0, 1919, 1079},  // one past the last pixel
        {-0.1, 0.5, 0, 540},      {0.00026, 0.1, 0, 108},     {0.9995, 0.0005, 1919, 1},
        {1e300, -1e300, 1919, 0}, {34.39375, 0.5, 1919, 540},  // 66036 px: cut to 16 bits it would
                                                               // land on 500
    };
    for (const Case& c : cases) {
        apply_all({in::MouseMove{c.x, c.y}});
        Window root = 0;
        Window child = 0;
        int root_x = -1;
        int root_y = -1;
        int win_x = 0;
        int win_y = 0;
        unsigned mask = 0;
        // The query goes over a different connection from the move, and X keeps no order between
        // connections. The check therefore relies on the server having handled the move by the
        // time apply() returns.
        XQueryPointer(window_->query_display(), DefaultRootWindow(window_->query_display()), &root,
                      &child, &root_x, &root_y, &win_x, &win_y, &mask);
        EXPECT_EQ(root_x, c.expected_x) << c.x;
        EXPECT_EQ(root_y, c.expected_y) << c.y;
    }
}

TEST_F(X11InjectorTest, ButtonsArriveAsButtonsOneTwoThree) {
    // X numbers the buttons 1 left, 2 middle, 3 right. The left button is covered by the marker
    // click, which waits for button 1.
    apply_all({in::MouseDown{Button::Right}, in::MouseUp{Button::Right},
               in::MouseDown{Button::Middle}, in::MouseUp{Button::Middle}});
    const auto seen = until_marker_click();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].type, ButtonPress);
    EXPECT_EQ(seen[0].button, 3u);
    EXPECT_EQ(seen[1].type, ButtonRelease);
    EXPECT_EQ(seen[1].button, 3u);
    EXPECT_EQ(seen[2].button, 2u);
    EXPECT_EQ(seen[3].type, ButtonRelease);
}

TEST_F(X11InjectorTest, ScrollClicksOneWheelButtonPerNotch) {
    struct Case {
        double dx, dy;
        std::vector<unsigned> buttons;
    };
    // X has no scroll event for core clients; a notch is a click of button 4 (up), 5 (down), 6
    // (left) or 7 (right). Positive dy means down and positive dx means right, so {-1, 2} gives 5,
    // 5 and then 6.
    const Case cases[] = {
        {0, 2, {5, 5}},      // down
        {-1, 2, {5, 5, 6}},  // vertical first, then left
        {0, -1, {4}},        // up
        {1.5, 0, {7, 7}},    // 1.5 rounds to 2, right
        {0, 0.4, {}},        // rounds to 0 notches: no button to click
        {0, 0, {}},
    };
    for (const Case& c : cases) {
        apply_all({in::Scroll{c.dx, c.dy}});
        // Waiting for the marker also empties the recording, so each case starts from nothing.
        EXPECT_EQ(button_presses(until_marker_click()), c.buttons) << c.dx << ", " << c.dy;
    }
}

TEST_F(X11InjectorTest, LetterKeyWithShiftHeldGivesTheCapital) {
    // Left and right Shift are one key to the injector: the release of ShiftRight lets go of the
    // Shift that ShiftLeft pressed. Digit7 after it must therefore arrive as 7 and not as its
    // shifted symbol.
    apply_all({in::KeyDown{"ShiftLeft"}, in::KeyDown{"KeyA"}, in::KeyUp{"KeyA"},
               in::KeyUp{"ShiftRight"}, in::KeyDown{"Digit7"}, in::KeyUp{"Digit7"}});
    // Three presses and three releases.
    const auto seen = window_->wait_for([](const std::vector<Seen>& s) { return s.size() >= 6; });
    EXPECT_EQ(key_presses(seen), (std::vector<unsigned long>{XK_Shift_L, XK_A, XK_7}));
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[1].text, "A");
    // Events 0 to 2 are Shift down, A down and A up, which makes this one the release of Shift.
    EXPECT_EQ(seen[3].type, KeyRelease);
    EXPECT_EQ(seen[3].keysym, XK_Shift_L);
    EXPECT_TRUE(injector_->held_keys().empty());
}

TEST_F(X11InjectorTest, NamedKeysArriveAsTheirKeysyms) {
    // The right-hand modifiers are expected as the left-hand keysyms, and NumpadEnter as the plain
    // Return, because the injector folds these codes into one key each.
    const std::pair<const char*, unsigned long> cases[] = {
        {"Enter", XK_Return},
        {"NumpadEnter", XK_Return},
        {"Tab", XK_Tab},
        {"Space", XK_space},
        {"Backspace", XK_BackSpace},
        {"Delete", XK_Delete},
        {"Escape", XK_Escape},
        {"Home", XK_Home},
        {"End", XK_End},
        {"PageUp", XK_Prior},
        {"PageDown", XK_Next},
        {"ArrowUp", XK_Up},
        {"ArrowDown", XK_Down},
        {"ArrowLeft", XK_Left},
        {"ArrowRight", XK_Right},
        {"ShiftRight", XK_Shift_L},
        {"ControlRight", XK_Control_L},
        {"AltRight", XK_Alt_L},
        {"MetaRight", XK_Super_L},
        {"F1", XK_F1},
        {"F12", XK_F12},
        {"CapsLock", XK_Caps_Lock},
    };
    std::vector<unsigned long> expected;
    for (const auto& [code, keysym] : cases) {
        apply_all({in::KeyDown{code}, in::KeyUp{code}});
        expected.push_back(keysym);
    }
    // Each code gives a press and a release, so the 22 cases make 44 events.
    const auto seen = window_->wait_for(
        [&](const std::vector<Seen>& s) { return s.size() >= 2 * expected.size(); });
    EXPECT_EQ(key_presses(seen), expected);
    EXPECT_TRUE(injector_->held_keys().empty());
}

TEST_F(X11InjectorTest, HeldKeysFollowPressesAndReleases) {
    // Created after SetUp, so only what the events below log is recorded.
    LogCapture logs;
    // A held key is kept once, not counted: two presses followed by one release leave nothing
    // held.
    apply_all({in::KeyDown{"KeyQ"}, in::KeyDown{"KeyQ"}, in::KeyUp{"KeyQ"}});
    EXPECT_TRUE(injector_->held_keys().empty());
    // The letter after "Key" is matched without regard to case: "Keyw" presses the same key that
    // "KeyW" releases below. F13 and Insert are accepted by apply() but add no held key.
    apply_all(
        {in::KeyDown{"ShiftLeft"}, in::KeyDown{"Keyw"}, in::KeyDown{"F13"}, in::KeyDown{"Insert"}});
    // The held key is stored as the plain letter w, although the window sees XK_W because Shift is
    // down.
    EXPECT_EQ(injector_->held_keys(),
              (std::vector{InjectorKey::of(NamedKey::Shift), InjectorKey::of_char(U'w')}));
    apply_all({in::KeyUp{"ShiftRight"}, in::KeyUp{"KeyW"}});
    EXPECT_TRUE(injector_->held_keys().empty());
    // F13 and Insert sent and logged nothing. The server passes no second press of a key that
    // is down.
    const auto seen = window_->wait_for([](const std::vector<Seen>& s) { return s.size() >= 6; });
    // The six events are Q down and up, Shift and W down, Shift and W up. A second Q press
    // reaching the window would show up as an extra entry here.
    EXPECT_EQ(key_presses(seen), (std::vector<unsigned long>{XK_q, XK_Shift_L, XK_W}));
    EXPECT_TRUE(logs.lines().empty());
}

TEST_F(X11InjectorTest, TextTypesTabAndLineFeedAsKeys) {
    // The line feed has to arrive as XK_Return, the keysym of the Enter key, and the tab as
    // XK_Tab, in their places between the letters.
    apply_all({in::Text{"a\tb\nc"}});
    const auto seen = window_->until_key_press(XK_c);
    EXPECT_EQ(key_presses(seen), (std::vector<unsigned long>{XK_a, XK_Tab, XK_b, XK_Return, XK_c}));
}

TEST_F(X11InjectorTest, TextArrivesIntactAndTheKeyboardIsRestored) {
    const auto before = keyboard_mapping(window_->query_display());
    struct Case {
        std::string text;
        std::u32string expected;
    };
    const Case cases[] = {
        {"\xEA\xB0\x80\xF0\x9F\x98\x80", U"\uAC00\U0001F600"},  // 가 and a character above U+FFFF
        {"caf\xC3\xA9 Ab?", U"caf\u00E9 Ab?"},
        // More distinct characters than there are spare keys.
        {"The quick brown fox jumps over the lazy dog 0123456789 \xED\x95\x9C\xEA\xB8\x80",
         U"The quick brown fox jumps over the lazy dog 0123456789 \uD55C\uAE00"},
    };
    for (const Case& c : cases) {
        apply_all({in::Text{c.text}, in::KeyDown{"Escape"}, in::KeyUp{"Escape"}});
        const auto seen = window_->until_key_press(XK_Escape);
        auto chars = testing::pressed_chars(seen);
        ASSERT_FALSE(chars.empty());
        chars.pop_back();  // the Escape marker
        EXPECT_EQ(chars, c.expected) << c.text;
    }
    // Typed characters keep their spare keys while the input runs (clients look a key's
    // keysym up when they handle it, maybe later): only keys that had no keysym changed.
    const auto during = keyboard_mapping(window_->query_display());
    ASSERT_EQ(during.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_TRUE(during[i] == before[i] || before[i] == NoSymbol) << i;
    }
    injector_.reset();
    EXPECT_EQ(keyboard_mapping(window_->query_display()), before);
}

TEST_F(X11InjectorTest, TypingLeavesNoServerEventsBehind) {
    // Every remap of a spare key makes the server tell each client; the facility reads those
    // notices with its replies and must not keep them.
    // 16 distinct syllables, fewer than the spare keys
    const std::string text = "가각갂갃간갅갆갇갈갉갊갋갌갍갎갏";
    const auto type_times = [&](int times) {
        for (int i = 0; i < times; ++i) {
            apply_all({in::Text{text}});
        }
        apply_all({in::KeyDown{"Escape"}, in::KeyUp{"Escape"}});
        // One press per character and one for Escape: 17 for a single round, 161 for ten. Checking
        // the count also drains the recording, so it does not grow from round to round.
        EXPECT_EQ(testing::pressed_chars(window_->until_key_press(XK_Escape)).size(),
                  16u * times + 1);
    };
    type_times(1);  // fills the caches of Xlib and of the test window
    // uordblks is the number of bytes malloc has handed out and not got back, so the difference
    // shows what the typing kept.
    const std::size_t before = mallinfo2().uordblks;
    type_times(10);
    const std::size_t after = mallinfo2().uordblks;
    // Kept notices would take about 300 kB here: 320 remaps, four notices each.
    EXPECT_LT(after > before ? after - before : 0, 150u * 1024) << before << " -> " << after;
}

TEST_F(X11InjectorTest, TextWithANulSendsNothing) {
    // The length is given because a plain literal would end at the NUL. The whole text must be
    // refused, including the "a" in front of it.
    const auto failed = injector_->apply(in::Text{std::string("a\0b", 3)});
    EXPECT_FALSE(failed);
    // Empty text succeeds and types nothing. As "z" is then the only character seen, neither "a"
    // nor "b" got through.
    apply_all({in::Text{""}, in::Text{"z"}});
    EXPECT_EQ(testing::pressed_chars(window_->until_key_press(XK_z)), U"z");
}

// Reads the clipboard through xclip, a separate process and so a real foreign client. Returns
// nullopt when the command fails, which keeps "no owner" or a timeout apart from an empty text.
// The target is pasted into a shell command and must be a plain word.
std::optional<std::string> read_clipboard(const char* target) {
    const std::string command =
        std::string("timeout 10 xclip -selection clipboard -o -t ") + target + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return std::nullopt;
    }
    std::string out;
    char buffer[65536];
    std::size_t n = 0;
    // Appends by length, so NUL bytes survive and the text may be larger than the buffer.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, n);
    }
    // The exit status is nonzero if xclip got no answer for the target or if timeout stopped it
    // after 10 seconds.
    if (pclose(pipe) != 0) {
        return std::nullopt;
    }
    return out;
}

TEST_F(X11InjectorTest, ClipboardTextIsReadBack) {
    std::string large;
    // Builds at least 3 MiB of numbered lines. No two lines are equal, so a lost, repeated or
    // swapped block would show in the comparison.
    for (int i = 0; large.size() < 3 * 1024 * 1024; ++i) {
        large += std::to_string(i) + " \xED\x85\x8D\xEC\x8A\xA4\xED\x8A\xB8\n";  // 텍스트
    }
    const std::string cases[] = {"hello", "", "\xED\x95\x9C\xEA\xB8\x80 \xF0\x9F\x98\x80", large};
    for (const std::string& text : cases) {
        // One capture per pass: it is destroyed before the next is made, as its destructor clears
        // the destination. Each text must log exactly one line.
        LogCapture logs;
        apply_all({in::SetClipboard{text}});
        const auto read = read_clipboard("UTF8_STRING");
        ASSERT_TRUE(read.has_value()) << text.size();
        EXPECT_EQ(read->size(), text.size());
        // Compared as a bool to keep megabytes of text out of a failure message.
        EXPECT_TRUE(*read == text);
        EXPECT_EQ(logs.lines(), (std::vector<LogLine>{{logging::Level::Info, "helper::injector",
                                                       "클립보드에 넣었습니다"}}));
    }
}

TEST_F(X11InjectorTest, ClipboardAnswersOtherTargetsAndEndsWithItsOwner) {
    // The second text replaces the first; only it may be read back.
    apply_all({in::SetClipboard{"first"}, in::SetClipboard{"caf\xC3\xA9 \xEA\xB0\x80"}});
    EXPECT_EQ(read_clipboard("UTF8_STRING"), "caf\xC3\xA9 \xEA\xB0\x80");
    EXPECT_EQ(read_clipboard("TEXT"), "caf\xC3\xA9 \xEA\xB0\x80");
    // STRING is Latin-1: é becomes the single byte E9, and 가, which has no Latin-1 form, becomes a
    // question mark.
    EXPECT_EQ(read_clipboard("STRING"), "caf\xE9 ?");
    const auto targets = read_clipboard("TARGETS");
    ASSERT_TRUE(targets.has_value());
    EXPECT_NE(targets->find("UTF8_STRING"), std::string::npos) << *targets;
    // The selection lives only as long as its owner. With the injector gone nobody answers, xclip
    // fails and the read gives nullopt.
    injector_.reset();
    EXPECT_EQ(read_clipboard("UTF8_STRING"), std::nullopt);
}

TEST_F(X11InjectorTest, WithoutAClipboardTheTextIsIgnored) {
    auto facility = open_input_facility();
    ASSERT_TRUE(facility);
    // A null clipboard is a valid argument: the injector still works, and SetClipboard fails with
    // a warning in the log.
    Injector injector(std::move(*facility), {1920, 1080}, nullptr);
    LogCapture logs;
    EXPECT_FALSE(injector.apply(in::SetClipboard{"x"}));
    EXPECT_EQ(logs.lines(), (std::vector<LogLine>{{logging::Level::Warn, "helper::injector",
                                                   "클립보드를 쓸 수 없어 무시합니다"}}));
}

}  // namespace
}  // namespace helper::injector

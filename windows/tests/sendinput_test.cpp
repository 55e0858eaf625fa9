/*
 * Checks Windows input injection at two levels: the INPUT records that the win helpers build, and
 * the effects of real injection on a desktop. The record tests compare fields and mostly send
 * nothing. The desktop tests open the input facility, hand it to an Injector together with a
 * clipboard, apply protocol events and read the outcome back through Win32 calls or X tools.
 * Effects arrive late, so these tests pump messages and poll up to a limit. Cursor, keyboard focus
 * and clipboard are shared by the whole desktop, so tests running there at the same time would
 * disturb each other.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "desktop.h"
#include "injector/injector.h"
#include "injector/sendinput_injector.h"

namespace {

namespace in = helper::injector;
namespace win = helper::injector::win;
using in::KeyDirection;
using in::NamedKey;

TEST(SendInputRecords, AbsoluteUnitsRoundHalvesAwayFromZero) {
    struct Case {
        std::int32_t c, side;
        LONG expected;
    };
    // The expected values follow c * 65535 / (side - 1), so the last pixel of a side lands on
    // 65535. For 960 of 1920 that is 62913600 / 1919 = 32784.58, hence 32785; 1 of 3 gives
    // 32767.5, hence 32768. Coordinates off the screen are extrapolated rather than clamped, a
    // side of 1 or 0 gives 0 instead of dividing by zero or a negative number, and a result too
    // large for LONG stops at its maximum.
    const Case cases[] = {
        {0, 1920, 0},        {1919, 1920, 65535},         {960, 1920, 32785},
        {1920, 1920, 65569}, {-192, 1920, -6557},         {1, 3, 32768},
        {-1, 3, -32768},     {539, 1080, 32737},          {5, 1, 0},
        {7, 0, 0},           {2147483647, 2, 2147483647},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(win::normalise_absolute(c.c, c.side), c.expected) << c.c << " of " << c.side;
    }
}

TEST(SendInputRecords, MoveIsAbsoluteOnThePrimaryScreen) {
    const INPUT input = win::absolute_move(1919, 0, {1920, 1080});
    EXPECT_EQ(input.type, INPUT_MOUSE);
    // Comparing the whole flag word also shows that MOUSEEVENTF_VIRTUALDESK is absent; with it
    // Windows would spread the same units over all monitors.
    EXPECT_EQ(input.mi.dwFlags, static_cast<DWORD>(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE));
    EXPECT_EQ(input.mi.dx, 65535);
    EXPECT_EQ(input.mi.dy, 0);
}

TEST(SendInputRecords, ButtonFlags) {
    struct Case {
        protocol::Button button;
        KeyDirection direction;
        DWORD flags;
    };
    const Case cases[] = {
        {protocol::Button::Left, KeyDirection::Press, MOUSEEVENTF_LEFTDOWN},
        {protocol::Button::Left, KeyDirection::Release, MOUSEEVENTF_LEFTUP},
        {protocol::Button::Right, KeyDirection::Press, MOUSEEVENTF_RIGHTDOWN},
        {protocol::Button::Right, KeyDirection::Release, MOUSEEVENTF_RIGHTUP},
        {protocol::Button::Middle, KeyDirection::Press, MOUSEEVENTF_MIDDLEDOWN},
        {protocol::Button::Middle, KeyDirection::Release, MOUSEEVENTF_MIDDLEUP},
    };
    for (const auto& c : cases) {
        // Exactly one flag is expected, with no move flag, so a click happens wherever the cursor
        // already is and a move has to be sent before it.
        EXPECT_EQ(win::button_event(c.button, c.direction).mi.dwFlags, c.flags);
    }
}

TEST(SendInputRecords, WheelAmounts) {
    struct Case {
        std::int32_t notches;
        in::WheelAxis axis;
        DWORD flags;
        LONG amount;
    };
    // One notch is 120 units. The vertical sign is flipped, because a positive Windows wheel
    // amount means away from the user: 2 notches become -240 and -3 become 360. The horizontal
    // sign is kept, so 4 become 480.
    const Case cases[] = {
        {2, in::WheelAxis::Vertical, MOUSEEVENTF_WHEEL, -240},
        {-3, in::WheelAxis::Vertical, MOUSEEVENTF_WHEEL, 360},
        {0, in::WheelAxis::Vertical, MOUSEEVENTF_WHEEL, 0},
        {-1, in::WheelAxis::Horizontal, MOUSEEVENTF_HWHEEL, -120},
        {4, in::WheelAxis::Horizontal, MOUSEEVENTF_HWHEEL, 480},
    };
    for (const auto& c : cases) {
        const INPUT input = win::wheel_event(c.notches, c.axis);
        EXPECT_EQ(input.mi.dwFlags, c.flags);
        // mouseData is an unsigned DWORD, so a negative amount has to be cast back to LONG before
        // it can be compared.
        EXPECT_EQ(static_cast<LONG>(input.mi.mouseData), c.amount) << c.notches;
    }
}

// A layout where every virtual key's scan code is vk + 0x100 and only 'q' and '7' have keys.
win::Layout test_layout() {
    // The first function maps a virtual key to its scan code, the second a character to its
    // virtual key or nothing. Using fixed functions keeps the record tests independent of the
    // keyboard layout installed on the machine.
    return {[](WORD vk) { return static_cast<WORD>(vk + 0x100); },
            [](wchar_t c) -> std::optional<WORD> {
                if (c == L'q') {
                    return WORD{'Q'};
                }
                if (c == L'7') {
                    return WORD{'7'};
                }
                return std::nullopt;
            }};
}

TEST(SendInputRecords, NamedKeysByVirtualKeyAndScanCode) {
    struct Case {
        NamedKey key;
        KeyDirection direction;
        WORD vk;
        DWORD flags;
    };
    // The navigation keys carry KEYEVENTF_EXTENDEDKEY, which tells them apart from the numeric
    // keypad keys that share their scan codes. The flag must be present on release as well as on
    // press, as the Home row checks.
    const Case cases[] = {
        {NamedKey::Return, KeyDirection::Press, VK_RETURN, 0},
        {NamedKey::Return, KeyDirection::Release, VK_RETURN, KEYEVENTF_KEYUP},
        {NamedKey::Delete, KeyDirection::Press, VK_DELETE, KEYEVENTF_EXTENDEDKEY},
        {NamedKey::Home, KeyDirection::Release, VK_HOME, KEYEVENTF_EXTENDEDKEY | KEYEVENTF_KEYUP},
        {NamedKey::End, KeyDirection::Press, VK_END, KEYEVENTF_EXTENDEDKEY},
        {NamedKey::PageUp, KeyDirection::Press, VK_PRIOR, KEYEVENTF_EXTENDEDKEY},
        {NamedKey::PageDown, KeyDirection::Press, VK_NEXT, KEYEVENTF_EXTENDEDKEY},
        {NamedKey::LeftArrow, KeyDirection::Press, VK_LEFT, KEYEVENTF_EXTENDEDKEY},
        {NamedKey::UpArrow, KeyDirection::Press, VK_UP, KEYEVENTF_EXTENDEDKEY},
        {NamedKey::RightArrow, KeyDirection::Press, VK_RIGHT, KEYEVENTF_EXTENDEDKEY},
        {NamedKey::DownArrow, KeyDirection::Press, VK_DOWN, KEYEVENTF_EXTENDEDKEY},
        {NamedKey::Shift, KeyDirection::Press, VK_SHIFT, 0},
        {NamedKey::Meta, KeyDirection::Press, VK_LWIN, 0},
        {NamedKey::F12, KeyDirection::Release, VK_F12, KEYEVENTF_KEYUP},
    };
    for (const auto& c : cases) {
        const INPUT input = win::named_key_event(c.key, c.direction, test_layout());
        EXPECT_EQ(input.type, INPUT_KEYBOARD);
        EXPECT_EQ(input.ki.wVk, c.vk);
        EXPECT_EQ(input.ki.wScan, c.vk + 0x100);
        EXPECT_EQ(input.ki.dwFlags, c.flags) << c.vk;
    }
}

TEST(SendInputRecords, CharacterKeysByScanCodeElseUnicode) {
    auto press = win::character_key_events(U'q', KeyDirection::Press, test_layout());
    ASSERT_EQ(press.size(), 1u);
    EXPECT_EQ(press[0].ki.wVk, WORD{'Q'});
    // 'Q' is 0x51, so the layout yields 0x151. With KEYEVENTF_SCANCODE set, Windows identifies the
    // key by this field and not by wVk.
    EXPECT_EQ(press[0].ki.wScan, 'Q' + 0x100);
    EXPECT_EQ(press[0].ki.dwFlags, static_cast<DWORD>(KEYEVENTF_SCANCODE));

    auto release = win::character_key_events(U'7', KeyDirection::Release, test_layout());
    ASSERT_EQ(release.size(), 1u);
    EXPECT_EQ(release[0].ki.dwFlags, static_cast<DWORD>(KEYEVENTF_SCANCODE | KEYEVENTF_KEYUP));

    // No key for 'x' in this layout: the character itself, down on press, up on release.
    auto x_down = win::character_key_events(U'x', KeyDirection::Press, test_layout());
    auto x_up = win::character_key_events(U'x', KeyDirection::Release, test_layout());
    ASSERT_EQ(x_down.size(), 1u);
    ASSERT_EQ(x_up.size(), 1u);
    // In the Unicode form wScan holds the UTF-16 unit itself instead of a scan code.
    EXPECT_EQ(x_down[0].ki.wScan, L'x');
    EXPECT_EQ(x_down[0].ki.dwFlags, static_cast<DWORD>(KEYEVENTF_UNICODE));
    EXPECT_EQ(x_up[0].ki.dwFlags, static_cast<DWORD>(KEYEVENTF_UNICODE | KEYEVENTF_KEYUP));
}

TEST(SendInputRecords, TextAsUnicodePairsWithTabClicks) {
    // Four items become ten records, because each UTF-16 unit gets its own down and up. U+1F600
    // lies outside the 16-bit range and splits into 0xD83D and 0xDE00, while Tab goes out as a
    // real key with its virtual key and scan code.
    const std::vector<in::TextItem> items{U'a', NamedKey::Tab, U'b', U'\U0001F600'};
    const auto inputs = win::text_events(items, test_layout());
    struct Expected {
        WORD vk, scan;
        DWORD flags;
    };
    const Expected expected[] = {
        {0, L'a', KEYEVENTF_UNICODE},   {0, L'a', KEYEVENTF_UNICODE | KEYEVENTF_KEYUP},
        {VK_TAB, VK_TAB + 0x100, 0},    {VK_TAB, VK_TAB + 0x100, KEYEVENTF_KEYUP},
        {0, L'b', KEYEVENTF_UNICODE},   {0, L'b', KEYEVENTF_UNICODE | KEYEVENTF_KEYUP},
        {0, 0xD83D, KEYEVENTF_UNICODE}, {0, 0xD83D, KEYEVENTF_UNICODE | KEYEVENTF_KEYUP},
        {0, 0xDE00, KEYEVENTF_UNICODE}, {0, 0xDE00, KEYEVENTF_UNICODE | KEYEVENTF_KEYUP},
    };
    ASSERT_EQ(inputs.size(), std::size(expected));
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        EXPECT_EQ(inputs[i].ki.wVk, expected[i].vk) << i;
        EXPECT_EQ(inputs[i].ki.wScan, expected[i].scan) << i;
        EXPECT_EQ(inputs[i].ki.dwFlags, expected[i].flags) << i;
    }
}

TEST(SendInputRecords, EmptySendTakesNothing) {
    // Taking 0 of 0 records must count as success, not as a shortfall.
    EXPECT_TRUE(win::send_all({}));
}

TEST(SendInputRecords, FewerTakenThanGivenIsAnError) {
    // Wine takes no hardware-message records, and none after one.
    INPUT inputs[2]{};
    // The refused record stands first, so the count taken is 0 rather than 1. The second is a key
    // release, which could leave no key held down even if it were taken.
    inputs[0].type = INPUT_HARDWARE;
    inputs[1] = win::named_key_event(NamedKey::Shift, KeyDirection::Release, test_layout());
    auto sent = win::send_all(inputs);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().outermost(), "the system took 0 of 2 input events");
}

// The real facility on the Wine desktop.
class SendInputDesktop : public ::testing::Test {
  protected:
    // The display size has to be read before the facility is moved into the injector, since the
    // local pointer is empty afterwards. The injector gets the same size that the tests use to
    // turn pixels into fractions.
    void SetUp() override {
        auto facility = in::open_input_facility();
        ASSERT_TRUE(facility) << facility.error().full_text();
        auto size = (*facility)->main_display_size();
        ASSERT_TRUE(size) << size.error().full_text();
        screen = *size;
        injector =
            std::make_unique<in::Injector>(std::move(*facility), screen, in::take_clipboard());
    }

    in::ScreenSize screen;
    std::unique_ptr<in::Injector> injector;
};

TEST_F(SendInputDesktop, DisplaySizeIsThePrimaryScreen) {
    EXPECT_EQ(screen.width, GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(screen.height, GetSystemMetrics(SM_CYSCREEN));
}

TEST_F(SendInputDesktop, MovesLandOnExactPixels) {
    struct Case {
        int x, y;
    };
    // Both extreme corners are included because an error in scaling by side or side - 1 shows most
    // clearly at the far edge.
    const Case cases[] = {{640, 400}, {0, 0}, {screen.width - 1, screen.height - 1}, {333, 517}};
    // The casts to double matter: integer division would turn every coordinate below the side
    // length into 0.
    for (const auto& c : cases) {
        // The fraction of the pixel's centre-left edge, as the agent's side sends it.
        const protocol::InputEvent move =
            protocol::input::MouseMove{double(c.x) / screen.width, double(c.y) / screen.height};
        ASSERT_TRUE(injector->apply(move));
        wintest::pump_messages(30);
        POINT point{};
        ASSERT_TRUE(GetCursorPos(&point));
        EXPECT_EQ(point.x, c.x);
        EXPECT_EQ(point.y, c.y);
        // Wine moves the X pointer after its own, a moment later.
        const std::string expected = "x:" + std::to_string(c.x) + " y:" + std::to_string(c.y);
        // Polls up to 50 times with a 10 ms pump each and stops at the first match. The output is
        // cut at " screen" so that only the two coordinates are compared.
        std::string where;
        for (int i = 0; i < 50 && where != expected; ++i) {
            wintest::pump_messages(10);
            std::string location;
            ASSERT_EQ(wintest::run_unix("xdotool getmouselocation", &location), 0);
            where = location.substr(0, location.find(" screen"));
        }
        EXPECT_EQ(where, expected);
    }
}

// A multi-line EDIT control of the test's own, focused, to receive keyboard input.
class EditWindow {
  public:
    EditWindow() {
        frame_ = CreateWindowExW(0, L"STATIC", L"edit host", WS_POPUP | WS_VISIBLE, 50, 50, 400,
                                 200, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        edit_ =
            CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_WANTRETURN,
                            0, 0, 400, 200, frame_, nullptr, GetModuleHandleW(nullptr), nullptr);
        // Focus belongs to the thread that created the window, so the object has to be created and
        // used on the same thread. The pump that follows gives activation time to be processed.
        SetForegroundWindow(frame_);
        SetFocus(edit_);
        wintest::pump_messages(200);
    }
    // Destroying the frame also destroys its child, the edit control.
    ~EditWindow() { DestroyWindow(frame_); }
    // A copy would hold the same handles and destroy the frame a second time.
    EditWindow(const EditWindow&) = delete;
    EditWindow& operator=(const EditWindow&) = delete;

    bool focused() const { return GetFocus() == edit_; }
    void clear() const {
        SetWindowTextW(edit_, L"");
        SetFocus(edit_);
    }
    // The text once it reads `expected`, or whatever it reads after two seconds.
    std::wstring text_once(const std::wstring& expected) const {
        // Every reading pumps for 50 ms, so 40 retries make the two seconds. Returning the last
        // reading lets the caller's comparison print what did arrive. Waiting for an empty text
        // would prove nothing, as an untouched control matches at once.
        std::wstring now = text();
        for (int i = 0; i < 40 && now != expected; ++i) {
            now = text();
        }
        return now;
    }
    std::wstring text() const {
        wintest::pump_messages(50);
        // GetWindowTextW counts the terminating null in the buffer size but not in its result. For
        // "qA7 " the buffer has 5 characters and the call returns 4, so the second resize drops
        // the null; an empty control goes from 1 to 0.
        std::wstring out(static_cast<std::size_t>(GetWindowTextLengthW(edit_)) + 1, L'\0');
        out.resize(static_cast<std::size_t>(GetWindowTextW(edit_, out.data(), int(out.size()))));
        return out;
    }

  private:
    HWND frame_ = nullptr;
    HWND edit_ = nullptr;
};

// One edit window for the typing tests: Wine takes a while to hand a new window the focus.
class SendInputTyping : public SendInputDesktop {
  protected:
    // Runs before the first fixture object is constructed, which the reference member below
    // depends on.
    static void SetUpTestSuite() { shared_edit = std::make_unique<EditWindow>(); }
    static void TearDownTestSuite() { shared_edit.reset(); }
    void SetUp() override {
        SendInputDesktop::SetUp();
        // The window outlives each test, so text left by the previous one must go, and focus must
        // be back before any key is sent.
        shared_edit->clear();
        ASSERT_TRUE(shared_edit->focused());
    }
    static std::unique_ptr<EditWindow> shared_edit;
    const EditWindow& edit = *shared_edit;
};
std::unique_ptr<EditWindow> SendInputTyping::shared_edit;

TEST_F(SendInputTyping, UnicodeTextArrivesInAnEditControl) {
    ASSERT_TRUE(injector->apply(
        protocol::input::Text{"a\tb\n\xED\x95\x9C\xEA\xB8\x80 \xC3\xA9\xF0\x9F\x98\x80"}));
    // The control stores a line break as CR LF, so the single \n sent comes back as two
    // characters.
    const std::wstring expected = L"a\tb\r\n\uD55C\uAE00 \u00E9\U0001F600";
    EXPECT_EQ(edit.text_once(expected), expected);
}

TEST_F(SendInputTyping, TextWithNulSendsNothing) {
    // The explicit length keeps the embedded null; built from the pointer alone, the string would
    // end at "ab". The whole text must be refused, so not even the "ab" before the null may
    // appear.
    EXPECT_FALSE(injector->apply(protocol::input::Text{std::string("ab\0c", 4)}));
    EXPECT_TRUE(injector->apply(protocol::input::Text{""}));
    // Gives stray input time to arrive before the control is checked for being empty.
    wintest::pump_messages(150);
    EXPECT_EQ(edit.text(), L"");
}

TEST_F(SendInputTyping, CharacterKeysFollowTheLayoutAndShift) {
    // Shift goes down as ShiftLeft but comes up as ShiftRight, and that must still release it: the
    // next key has to type 7 rather than the shifted character, and no key may remain held.
    const char* codes[][2] = {{"KeyDown", "KeyQ"},   {"KeyUp", "KeyQ"},   {"KeyDown", "ShiftLeft"},
                              {"KeyDown", "KeyA"},   {"KeyUp", "KeyA"},   {"KeyUp", "ShiftRight"},
                              {"KeyDown", "Digit7"}, {"KeyUp", "Digit7"}, {"KeyDown", "Space"},
                              {"KeyUp", "Space"}};
    for (const auto& c : codes) {
        const protocol::InputEvent event =
            std::string(c[0]) == "KeyDown" ? protocol::InputEvent{protocol::input::KeyDown{c[1]}}
                                           : protocol::InputEvent{protocol::input::KeyUp{c[1]}};
        ASSERT_TRUE(injector->apply(event)) << c[1];
    }
    EXPECT_EQ(edit.text_once(L"qA7 "), L"qA7 ");
    EXPECT_TRUE(injector->held_keys().empty());
}

TEST_F(SendInputTyping, CharacterWithoutAKeyIsTypedOnce) {
    // The US layout has no key for e-acute: the press types it, the release only ends it.
    auto facility = in::open_input_facility();
    ASSERT_TRUE(facility) << facility.error().full_text();
    const auto key = in::InjectorKey::of_char(U'\u00E9');
    ASSERT_TRUE((*facility)->key(key, KeyDirection::Press));
    ASSERT_TRUE((*facility)->key(key, KeyDirection::Release));
    // The full stop marks the end of the input. Without it the polling would stop at the first
    // e-acute and miss a second one typed by the release; with it that would read as two before
    // the stop.
    ASSERT_TRUE(injector->apply(protocol::input::Text{"."}));
    EXPECT_EQ(edit.text_once(L"\u00E9."), L"\u00E9.");
}

TEST(WinClipboard, TextIsReadBack) {
    auto clipboard = in::take_clipboard();
    ASSERT_NE(clipboard, nullptr);
    const struct {
        std::string utf8;
        std::wstring wide;
    } cases[] = {
        {"clipboard \xED\x95\x9C\xEA\xB8\x80", L"clipboard \uD55C\uAE00"},
        {"", L""},
        {"line\r\nnext \xF0\x9F\x98\x80", L"line\r\nnext \U0001F600"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(clipboard->set_text(c.utf8));
        ASSERT_TRUE(OpenClipboard(nullptr));
        // The handle stays the clipboard's property: it is unlocked but not freed, and its text is
        // copied before the clipboard is closed. The empty case still expects a handle, holding
        // just the terminator.
        HANDLE data = GetClipboardData(CF_UNICODETEXT);
        ASSERT_NE(data, nullptr);
        const auto* text = static_cast<const wchar_t*>(GlobalLock(data));
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::wstring(text), c.wide);
        GlobalUnlock(data);
        CloseClipboard();
    }
}

TEST(WinClipboard, XSeesTheText) {
    auto clipboard = in::take_clipboard();
    ASSERT_TRUE(clipboard->set_text("from windows \xED\x95\x9C"));
    // Wine's desktop process takes the X selection a moment later.
    std::string seen;
    for (int i = 0; i < 40 && seen != "from windows \xED\x95\x9C"; ++i) {
        wintest::pump_messages(50);
        // Makes each comparison depend on this pass's output alone. The command's exit code is
        // ignored, as it may fail until the selection has an owner.
        seen.clear();
        wintest::run_unix("xclip -o -selection clipboard", &seen);
    }
    EXPECT_EQ(seen, "from windows \xED\x95\x9C");
}

TEST(WinClipboard, HeldByAnotherThreadFailsAfterTries) {
    // Manual-reset events, initially unset: one reports that the clipboard is held, the other
    // tells the holder to let go.
    HANDLE opened = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread holder([&] {
        // Opened for a window: Wine lets a second owner-less open in through otherwise.
        HWND owner = CreateWindowExW(0, L"STATIC", L"holder", WS_POPUP, 0, 0, 1, 1, nullptr,
                                     nullptr, GetModuleHandleW(nullptr), nullptr);
        if (OpenClipboard(owner)) {
            SetEvent(opened);
            // The clipboard has to be closed by the thread that opened it, so the holder waits
            // here; the limit of 5 seconds keeps it from waiting forever.
            WaitForSingleObject(done, 5000);
            CloseClipboard();
        }
        DestroyWindow(owner);
    });
    ASSERT_EQ(WaitForSingleObject(opened, 2000), WAIT_OBJECT_0);
    auto clipboard = in::take_clipboard();
    const auto start = std::chrono::steady_clock::now();
    auto result = clipboard->set_text("blocked");
    const auto waited = std::chrono::steady_clock::now() - start;
    // The holder is released and joined before the handles are closed, because it may still be
    // waiting on one of them.
    SetEvent(done);
    holder.join();
    CloseHandle(opened);
    CloseHandle(done);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().outermost(), "the clipboard is held by another program");
    EXPECT_GE(waited, std::chrono::milliseconds(25));  // six tries, five pauses of 5 ms
}

}  // namespace

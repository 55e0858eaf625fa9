// The session's input thread over the real injector, against a private Xvfb: what a client
// window receives, and how the thread ends.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "common/channel.h"
#include "injector/tests/log_capture.h"
#include "injector/tests/x_client.h"
#include "injector/tests/x_server.h"
#include "net/injector_thread.h"

// Last: Xlib's macros (None, Bool, True) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace helper::net {
namespace {

namespace in = protocol::input;
using injector::testing::key_presses;
using injector::testing::LogCapture;
using injector::testing::LogLine;
using injector::testing::Seen;
using injector::testing::TestWindow;
using protocol::InputEvent;

TEST(InjectorThread, ReleasesHeldKeysWhenTheQueueCloses) {
    static injector::testing::PrivateXServer server;
    TestWindow window;
    LogCapture logs;
    auto [sender, receiver] = make_channel<InputEvent>(0);
    std::thread thread(injector_thread, std::move(receiver));
    sender.send(in::KeyDown{"ShiftLeft"});
    sender.send(in::KeyDown{"KeyQ"});
    sender.send(in::KeyUp{"KeyQ"});
    sender.send(in::KeyDown{"ControlLeft"});
    auto seen = window.until_key_press(XK_Control_L);
    EXPECT_EQ(key_presses(seen), (std::vector<unsigned long>{XK_Shift_L, XK_Q, XK_Control_L}));
    sender.reset();
    thread.join();
    seen = window.wait_for([](const std::vector<Seen>& s) { return s.size() >= 2; });
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].type, KeyRelease);
    EXPECT_EQ(seen[0].keysym, XK_Shift_L);
    EXPECT_EQ(seen[1].type, KeyRelease);
    EXPECT_EQ(seen[1].keysym, XK_Control_L);
    char keys[32] = {};
    XQueryKeymap(window.query_display(), keys);
    EXPECT_TRUE(std::all_of(std::begin(keys), std::end(keys), [](char k) { return k == 0; }));
    EXPECT_EQ(
        logs.lines(),
        (std::vector<LogLine>{{logging::Level::Info, "helper::injector", "화면 크기 1920x1080"}}));
}

TEST(InjectorThread, ReportsADeviceThatCannotBeOpenedAndEnds) {
    int number = 9000;
    while (access(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), F_OK) == 0) {
        ++number;
    }
    const std::string display = ":" + std::to_string(number);
    setenv("DISPLAY", display.c_str(), 1);
    LogCapture logs;
    auto [sender, receiver] = make_channel<InputEvent>(0);
    std::thread thread(injector_thread, std::move(receiver));
    thread.join();  // ends although the queue is still open
    EXPECT_TRUE(sender.is_closed());
    EXPECT_EQ(logs.lines(),
              (std::vector<LogLine>{{logging::Level::Error, "helper::net",
                                     "입력 장치 열기 실패: 입력 장치를 열지 못했습니다. 권한을 "
                                     "확인하세요: cannot open the X display \"" +
                                         display + "\""}}));
}

}  // namespace
}  // namespace helper::net

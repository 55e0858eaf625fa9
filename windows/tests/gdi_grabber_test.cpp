/*
 * Checks the screen grabber at two levels. The area tests feed made-up metrics to
 * choose_capture_area and need no particular monitor layout. The grabber tests open the real
 * desktop and compare it with things the test controls: a PictureWindow with known pixels, and a
 * pointer moved by xdotool. They need a running Wine desktop, with xdotool installed for the
 * pointer test.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "desktop.h"
#include "screen/gdi_grabber.h"

namespace {

using helper::screen::CaptureArea;
using helper::screen::choose_capture_area;
using helper::screen::ScreenGrabber;
using helper::screen::ScreenMetrics;

// Metrics are listed as virtual origin x and y, virtual width and height, then primary width and
// height. One unusable primary side is enough to switch to the virtual screen, as the last two
// cases show.
TEST(GdiCaptureArea, PrimaryScreenOrVirtualScreen) {
    struct Case {
        ScreenMetrics metrics;
        CaptureArea expected;
    };
    const Case cases[] = {
        // A second monitor to the left: only the primary screen, from (0, 0).
        {{-1280, 0, 3200, 1080, 1920, 1080}, {0, 0, 1920, 1080}},
        {{0, 0, 1920, 1080, 1920, 1080}, {0, 0, 1920, 1080}},
        // A primary side that reads as 0 or negative: the virtual screen from its origin.
        {{-1280, -200, 3200, 1280, 0, 1080}, {-1280, -200, 3200, 1280}},
        {{10, 20, 800, 600, 1920, -1}, {10, 20, 800, 600}},
    };
    for (const auto& c : cases) {
        auto area = choose_capture_area(c.metrics);
        ASSERT_TRUE(area) << area.error().full_text();
        EXPECT_EQ(area->origin_x, c.expected.origin_x);
        EXPECT_EQ(area->origin_y, c.expected.origin_y);
        EXPECT_EQ(area->width, c.expected.width);
        EXPECT_EQ(area->height, c.expected.height);
    }
}

// Here neither the primary nor the virtual size has two positive sides. The second case has a good
// width in one and a good height in the other, so sides must not be mixed between the two.
TEST(GdiCaptureArea, NoPositiveSizeFails) {
    const ScreenMetrics cases[] = {
        {0, 0, 0, 0, 0, 0},
        {0, 0, 800, 0, 0, 600},
        {0, 0, -5, 600, -1, -1},
    };
    for (const auto& metrics : cases) {
        auto area = choose_capture_area(metrics);
        ASSERT_FALSE(area);
        EXPECT_EQ(area.error().full_text(), "화면 크기를 구하지 못했습니다");
    }
}

TEST(GdiGrabber, OpensThePrimaryScreen) {
    auto grabber = ScreenGrabber::open();
    ASSERT_TRUE(grabber) << grabber.error().full_text();
    EXPECT_EQ((*grabber)->origin_x(), 0);
    EXPECT_EQ((*grabber)->origin_y(), 0);
    EXPECT_EQ((*grabber)->width(), GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ((*grabber)->height(), GetSystemMetrics(SM_CYSCREEN));
}

// A window of distinct colours, every pixel its own value: position errors show up as
// mismatches, and pure blue checks the channel order.
std::vector<std::uint8_t> pattern_bgra(int width, int height) {
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(width * height * 4));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &bgra[static_cast<std::size_t>((y * width + x) * 4)];
            if (y < 4) {
                p[0] = 255, p[1] = 0, p[2] = 0;  // pure blue rows on top
            } else {
                // For the 80 by 48 picture nothing wraps: x * 3 reaches 237, y * 5 reaches 235,
                // and red stays at 129 or more. Pixel (10, 6) becomes blue 30, green 30, red 239.
                p[0] = static_cast<std::uint8_t>(x * 3);
                p[1] = static_cast<std::uint8_t>(y * 5);
                p[2] = static_cast<std::uint8_t>(255 - x - y);
            }
            // Zero here, while the grabbed pixel must have 255, so the test notices if alpha is
            // merely copied from the screen.
            p[3] = 0;
        }
    }
    return bgra;
}

TEST(GdiGrabber, GrabsAWindowPixelForPixel) {
    constexpr int X = 150, Y = 90, W = 80, H = 48;
    const auto bgra = pattern_bgra(W, H);
    wintest::PictureWindow window(X, Y, W, H, bgra);
    auto grabber = ScreenGrabber::open();
    ASSERT_TRUE(grabber) << grabber.error().full_text();
    const int width = (*grabber)->width();

    std::vector<std::uint8_t> rgba;
    ASSERT_TRUE((*grabber)->grab(rgba));
    ASSERT_EQ(rgba.size(), static_cast<std::size_t>(width) * (*grabber)->height() * 4);

    int mismatches = 0;
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const std::uint8_t* in = &bgra[static_cast<std::size_t>((y * W + x) * 4)];
            // The grabbed list covers the whole screen, so the window's offset is added to each
            // position. On a screen 1920 wide, the window's first pixel starts at byte (90 * 1920
            // + 150) * 4 = 691800.
            const std::uint8_t* out = &rgba[(static_cast<std::size_t>(Y + y) * width + X + x) * 4];
            const bool same =
                out[0] == in[2] && out[1] == in[1] && out[2] == in[0] && out[3] == 255;
            // Only the first five mismatches are printed, but all are counted, so a shifted
            // picture does not flood the log with 3840 messages.
            if (!same && ++mismatches <= 5) {
                ADD_FAILURE() << "pixel " << x << "," << y << ": got " << int(out[0]) << " "
                              << int(out[1]) << " " << int(out[2]) << " " << int(out[3]);
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
    const std::uint8_t* blue = &rgba[(static_cast<std::size_t>(Y) * width + X) * 4];
    EXPECT_EQ((std::vector<int>{blue[0], blue[1], blue[2], blue[3]}),
              (std::vector<int>{0, 0, 255, 255}));
}

TEST(GdiGrabber, ListIsSizedOnceAndReused) {
    auto grabber = ScreenGrabber::open();
    ASSERT_TRUE(grabber) << grabber.error().full_text();
    const std::size_t expected =
        static_cast<std::size_t>((*grabber)->width()) * (*grabber)->height() * 4;

    std::vector<std::uint8_t> rgba;
    ASSERT_TRUE((*grabber)->grab(rgba));
    EXPECT_EQ(rgba.size(), expected);
    const std::uint8_t* storage = rgba.data();
    ASSERT_TRUE((*grabber)->grab(rgba));
    // The same address after a second grab shows that a list of the right size is not reallocated.
    EXPECT_EQ(rgba.data(), storage);

    // A list that is 17 bytes too long must be cut to size, and its old 7s must not survive in any
    // alpha byte.
    std::vector<std::uint8_t> too_long(expected + 17, 7);
    ASSERT_TRUE((*grabber)->grab(too_long));
    EXPECT_EQ(too_long.size(), expected);
    for (std::size_t i = 3; i < expected; i += 4) {
        ASSERT_EQ(too_long[i], 255) << i;
    }
}

TEST(GdiGrabber, CursorFollowsTheXPointer) {
    auto grabber = ScreenGrabber::open();
    ASSERT_TRUE(grabber) << grabber.error().full_text();
    // The last point needs a screen at least 800 pixels high, or the pointer cannot get there.
    const int points[][2] = {{17, 23}, {640, 400}, {1, 799}};
    for (const auto& p : points) {
        ASSERT_EQ(wintest::run_unix("xdotool mousemove " + std::to_string(p[0]) + " " +
                                    std::to_string(p[1])),
                  0);
        // Wine refreshes its idea of the pointer from X a few milliseconds later.
        auto cursor = (*grabber)->cursor_position();
        // Waits up to about a second per point, and stops early if the position cannot be read,
        // which the assertion below then reports.
        for (int i = 0; i < 100 && cursor && (cursor->x != p[0] || cursor->y != p[1]); ++i) {
            wintest::pump_messages(10);
            cursor = (*grabber)->cursor_position();
        }
        ASSERT_TRUE(cursor.has_value());
        EXPECT_EQ(cursor->x, p[0]);
        EXPECT_EQ(cursor->y, p[1]);
    }
}

}  // namespace

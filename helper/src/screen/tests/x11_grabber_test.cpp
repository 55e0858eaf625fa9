// GoogleTest first: Xlib defines macros (None, Bool) that clash with its names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <filesystem>
#include "screen/screen_grabber.h"
#include "screen/tests/xvfb.h"
#include "screen/x11_grabber.h"

namespace helper::screen {
namespace {

struct Rgb {
    std::uint8_t r, g, b;
};

// Every pixel differs from its neighbours; the top-left 16 x 16 block is pure blue.
Rgb pattern(int x, int y) {
    // The hash of (0, 0) is 0, which would be black; the blue block gives that corner a colour
    // that a zero-filled buffer cannot match.
    if (x < 16 && y < 16) {
        return {0, 0, 255};
    }
    // Unsigned products: the hash wraps by design.
    const std::uint32_t h =
        static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u;
    // The three low bytes become r, g and b, and the top byte is dropped. At (16, 0) the hash is
    // 0x466F45D0, giving r 208, g 69, b 111.
    return {static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(h >> 8),
            static_cast<std::uint8_t>(h >> 16)};
}

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};

// Paints the pattern onto the root window through a connection of the test's own.
void paint_root(Display* d, int width, int height) {
    const int screen = DefaultScreen(d);
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Rgb c = pattern(x, y);
            // Packed as 0x00RRGGBB, which a little-endian machine stores as B, G, R, 0, the layout
            // check_format accepts. Pure blue is 0x000000FF.
            pixels[static_cast<std::size_t>(y) * width + x] =
                (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
        }
    }
    // The image only points at the vector's memory. Depth 24 has to match the root window, which
    // PrivateXvfb creates with 24 bits; a bytes-per-line of 0 lets Xlib work it out from the width
    // and the 32-bit padding.
    XImage* image = XCreateImage(
        d, DefaultVisual(d, screen), 24, ZPixmap, 0, reinterpret_cast<char*>(pixels.data()),
        static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
    ASSERT_NE(image, nullptr);
    const Window root = RootWindow(d, screen);
    GC gc = XCreateGC(d, root, 0, nullptr);
    XPutImage(d, root, gc, image, 0, 0, 0, 0, static_cast<unsigned>(width),
              static_cast<unsigned>(height));
    // The grabber reads through another connection, and the server keeps no order between
    // connections. Waiting here ensures the picture is on the root window before anyone grabs it.
    XSync(d, False);
    XFreeGC(d, gc);
    // XDestroyImage frees the data it points to, but these pixels belong to the vector, so the
    // pointer is cleared first.
    image->data = nullptr;
    XDestroyImage(image);
}

struct GrabCase {
    const char* name;
    int width, height;
    X11CopyPath path;
};

class X11Grab : public ::testing::TestWithParam<GrabCase> {};

TEST_P(X11Grab, ReturnsThePictureOnTheScreenAsRgba) {
    const GrabCase& c = GetParam();
    // Declared first so that it is destroyed last: the grabber and the painter must close their
    // connections while the server still runs, because Xlib ends the process on a lost connection.
    testing::PrivateXvfb server(c.width, c.height);
    ASSERT_TRUE(server.ready());
    std::unique_ptr<Display, DisplayCloser> painter(XOpenDisplay(server.name()));
    ASSERT_TRUE(painter);
    paint_root(painter.get(), c.width, c.height);

    auto opened = open_x11_grabber(server.name(), c.path);
    ASSERT_TRUE(opened.has_value()) << opened.error().full_text();
    ScreenGrabber& grabber = **opened;
    EXPECT_EQ(grabber.width(), c.width);
    EXPECT_EQ(grabber.height(), c.height);
    EXPECT_EQ(grabber.origin_x(), 0);
    EXPECT_EQ(grabber.origin_y(), 0);

    // Starts empty, so the first grab has to size it: 1920 x 1080 takes 8,294,400 bytes.
    std::vector<std::uint8_t> rgba;
    ASSERT_TRUE(grabber.grab(rgba).has_value());
    ASSERT_EQ(rgba.size(), static_cast<std::size_t>(c.width) * c.height * 4);
    std::size_t mismatches = 0;
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            const std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * c.width + x) * 4];
            const Rgb e = pattern(x, y);
            if (p[0] != e.r || p[1] != e.g || p[2] != e.b || p[3] != 255) {
                // All mismatches are counted, but only the first three are printed; a wholly wrong
                // picture would otherwise report millions of pixels.
                if (++mismatches <= 3) {
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << int{p[0]} << " "
                                  << int{p[1]} << " " << int{p[2]} << " " << int{p[3]};
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0u);

    // The lent pixels are the same picture in the platform's B, G, R, X order.
    ASSERT_TRUE(grabber.lends_native_pixels());
    auto native = grabber.grab_native();
    ASSERT_TRUE(native.has_value()) << native.error().full_text();
    ASSERT_GE(native->stride, static_cast<std::size_t>(c.width) * 4);
    // Samples the first pixel, the last one and one inside. The last pixel depends on the stride
    // being right for every row above it. The lent view ends with the next grab, so these checks
    // come before the second call to grab().
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{c.width - 1, c.height - 1},
                               std::pair{c.width / 2, c.height / 3}}) {
        const std::uint8_t* p = native->data + static_cast<std::size_t>(y) * native->stride + 4 * x;
        const Rgb e = pattern(x, y);
        EXPECT_EQ((std::vector<int>{p[0], p[1], p[2]}), (std::vector<int>{e.b, e.g, e.r}))
            << x << "," << y;
    }

    // The same list is reused as it is.
    const std::uint8_t* data = rgba.data();
    // The size already fits, so grab() skips the resize and the vector keeps its allocation; an
    // unchanged data pointer shows that.
    ASSERT_TRUE(grabber.grab(rgba).has_value());
    EXPECT_EQ(rgba.data(), data);
    EXPECT_EQ(rgba.size(), static_cast<std::size_t>(c.width) * c.height * 4);
}

// Runs both copy paths at both sizes. The names become part of the test names, where GoogleTest
// wants only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    , X11Grab,
    ::testing::Values(GrabCase{"Shm1920x1080", 1920, 1080, X11CopyPath::SharedMemory},
                      GrabCase{"Shm3840x2160", 3840, 2160, X11CopyPath::SharedMemory},
                      GrabCase{"Request1920x1080", 1920, 1080, X11CopyPath::ImageRequest},
                      GrabCase{"Request3840x2160", 3840, 2160, X11CopyPath::ImageRequest}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(X11Grabber, ReportsThePointerPosition) {
    testing::PrivateXvfb server(640, 480);
    ASSERT_TRUE(server.ready());
    std::unique_ptr<Display, DisplayCloser> mover(XOpenDisplay(server.name()));
    ASSERT_TRUE(mover);
    auto opened = open_x11_grabber(server.name(), X11CopyPath::SharedMemory);
    ASSERT_TRUE(opened.has_value());
    const Window root = DefaultRootWindow(mover.get());
    // (639, 479) is the last pixel of the 640 x 480 screen and (0, 0) the first, so both ends of
    // the range are covered.
    for (const ScreenPoint target :
         {ScreenPoint{123, 45}, ScreenPoint{639, 479}, ScreenPoint{0, 0}}) {
        // With no source window the move is unconditional, and with the root as destination the
        // target is an absolute position. The sync makes the server apply it before the grabber
        // asks over its own connection.
        XWarpPointer(mover.get(), None, root, 0, 0, 0, 0, target.x, target.y);
        XSync(mover.get(), False);
        const auto position = (*opened)->cursor_position();
        ASSERT_TRUE(position.has_value());
        EXPECT_EQ(position->x, target.x);
        EXPECT_EQ(position->y, target.y);
    }
}

TEST(X11Grabber, MissingDisplayFailsToOpenTheScreenDevice) {
    // A display number with no server behind it, outside the range (500-899) that the
    // desktop tests start their own servers in, so that none appears there meanwhile.
    int number = 59999;
    // Steps down past any number whose socket file exists, so the name chosen has no local server
    // listening on it.
    while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number))) {
        --number;
    }
    const std::string name = ":" + std::to_string(number);
    auto opened = open_x11_grabber(name.c_str(), X11CopyPath::SharedMemory);
    ASSERT_FALSE(opened.has_value());
    // The fixed sentence is the outer context; the display name sits in the inner error, so it is
    // looked for in the full text.
    EXPECT_EQ(opened.error().outermost(), SCREEN_DEVICE_FAILED);
    EXPECT_NE(opened.error().full_text().find(name), std::string::npos);

    ::setenv("DISPLAY", name.c_str(), 1);
    // open() passes a null display name, so Xlib falls back to DISPLAY, set just above. The
    // variable stays changed for the rest of the process; the other tests here pass their server's
    // name explicitly.
    auto by_default = ScreenGrabber::open();
    ASSERT_FALSE(by_default.has_value());
    EXPECT_EQ(by_default.error().outermost(), SCREEN_DEVICE_FAILED);
}

}  // namespace
}  // namespace helper::screen

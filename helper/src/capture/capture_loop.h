#pragma once

// The capture loop: grab, scale, draw the pointer, decide on a keyframe, encode and offer
// the frame to FrameQueue without waiting, every 66 ms, with throughput statistics every
// 5 seconds and a switch from a silent hardware encoder to the software encoder.
//
// Everything outside the loop (grabber, encoders, clock, sleep, the hardware request) comes
// in through CaptureDeps, so the loop can be driven by scripted parts and a virtual clock.
//
// Threads: the loop runs on the thread that calls it (the thread "capture"), which opens,
// uses and closes the grabber and the encoders. The resizer's band threads are its own and
// work only while a scaling call waits for them.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/session_types.h"
#include "encoder/video_encoder.h"
#include "screen/screen_grabber.h"

namespace helper::capture {

inline constexpr std::uint32_t MAX_ENCODE_WIDTH = 2560;
inline constexpr std::uint32_t STREAM_FPS = encoder::FRAME_RATE;
// One frame time in whole milliseconds (66 ms, a little under 1/15 s): the loop's period.
inline constexpr std::chrono::nanoseconds FRAME_INTERVAL =
    std::chrono::milliseconds{std::chrono::seconds{1}} / STREAM_FPS;
static_assert(FRAME_INTERVAL == std::chrono::nanoseconds{66'000'000});
inline constexpr std::chrono::seconds KEYFRAME_INTERVAL{2};
inline constexpr std::chrono::seconds STATS_INTERVAL{5};
// The first statistics window counts from this long before the encoder is chosen.
inline constexpr std::chrono::seconds FIRST_WINDOW_HEAD_START{3};
// A failed grab is reported the first time and every this many times.
inline constexpr std::uint64_t FAILURE_REPORT_PERIOD = 30;

// The pointer picture, top row first: 'X' black, '.' white, ' ' leaves the pixel alone.
inline constexpr std::array<std::string_view, 17> CURSOR_ARROW = {
    "X           ", "XX          ", "X.X         ", "X..X        ", "X...X       ", "X....X      ",
    "X.....X     ", "X......X    ", "X.......X   ", "X........X  ", "X.....XXXXX ", "X..X..X     ",
    "X.X X..X    ", "XX  X..X    ", "X    X..X   ", "     X..X   ", "      XX    ",
};

struct EncodeSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const EncodeSize&, const EncodeSize&) = default;
};

// At most MAX_ENCODE_WIDTH wide (the height scaled alike), both sides even and at least 2.
EncodeSize encode_size(std::uint32_t w, std::uint32_t h);

// A rate as a whole number, ties to the even neighbour (14.5 -> 14, 15.5 -> 16).
std::uint64_t round_half_even(double value);

// Paints CURSOR_ARROW unscaled with its top-left cell on (x, y) of a picture of width x height
// with rows `stride` bytes apart; cells outside the picture are skipped. The arrow is black
// and white, so RGBA and B, G, R, X pictures are painted alike (the fourth byte set to 255).
void draw_pointer(std::span<std::uint8_t> pixels, std::size_t stride, std::uint32_t width,
                  std::uint32_t height, std::uint64_t x, std::uint64_t y);

// True when NORV_TRY_HARDWARE is exactly "1".
bool hardware_requested();

struct OpenedEncoder {
    std::unique_ptr<encoder::VideoEncoder> encoder;
    std::string name;
};

struct CaptureDeps {
    std::function<Result<std::unique_ptr<screen::ScreenGrabber>>()> open_grabber;
    std::function<Result<std::unique_ptr<encoder::VideoEncoder>>(std::uint32_t, std::uint32_t)>
        create_software_encoder;
    std::function<Result<OpenedEncoder>(std::uint32_t, std::uint32_t)> open_hardware_encoder;
    // Whether the hardware encoder is tried first.
    std::function<bool()> try_hardware;
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::nanoseconds)> sleep;
    // Threads of the resizer; 0 lets it choose.
    unsigned resize_threads = 0;
};

// The real parts: the platform's grabber, OpenH264, the platform's hardware encoder,
// NORV_TRY_HARDWARE, the steady clock and a thread sleep.
CaptureDeps default_capture_deps();

}  // namespace helper::capture

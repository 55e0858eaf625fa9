#pragma once

// Copies the primary screen into memory as 8-bit RGBA (rows top-down, alpha 255).
//
// One implementation per platform (gdi_grabber.cpp on Windows, x11_grabber.cpp on X11),
// chosen by CMake; each platform file defines ScreenGrabber::open. Shared code includes
// only this header.
//
// Threads: the capture thread, and the network thread for the probe at the start of
// streaming, each with a grabber of its own.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace helper::screen {

// The grabber's own failure texts (the outermost sentence of the error it returns).
inline constexpr std::string_view SCREEN_SIZE_UNKNOWN = "화면 크기를 구하지 못했습니다";
inline constexpr std::string_view SCREEN_DEVICE_FAILED = "화면 장치를 열지 못했습니다";
inline constexpr std::string_view MEMORY_DEVICE_FAILED = "메모리 장치를 만들지 못했습니다";
inline constexpr std::string_view CAPTURE_BITMAP_FAILED = "캡처용 비트맵을 만들지 못했습니다";
inline constexpr std::string_view GRAB_FAILED = "화면을 찍지 못했습니다";
inline constexpr std::string_view CAPTURE_BUFFER_EMPTY = "캡처 버퍼가 비었습니다";

// A position in screen coordinates (the desktop's, not the captured picture's).
struct ScreenPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

// The captured area: the primary screen (origin 0,0), or the whole virtual screen when the
// primary screen's size reads as not positive. Fixed for the grabber's life.
struct CaptureArea {
    std::int32_t origin_x = 0;
    std::int32_t origin_y = 0;
    std::int32_t width = 0;   // always positive
    std::int32_t height = 0;  // always positive
};

// Pixels as the platform holds them: B, G, R, X bytes per pixel (X undefined), rows top-down.
// The borrower may write into them (the pointer is drawn there): the next grab rewrites them.
struct NativePixels {
    std::uint8_t* data = nullptr;
    std::size_t stride = 0;  // bytes from the start of one row to the next, at least width x 4
};

// Owns every platform resource it opened and releases them when destroyed. Used by one
// thread at a time; it may be handed on to another thread between calls.
class ScreenGrabber {
  public:
    // Opens the platform's grabber for the captured area. Defined in the platform file.
    static Result<std::unique_ptr<ScreenGrabber>> open();

    virtual ~ScreenGrabber() = default;
    ScreenGrabber(const ScreenGrabber&) = delete;
    ScreenGrabber& operator=(const ScreenGrabber&) = delete;

    // Fills `rgba` with the current picture: width x height x 4 bytes, R G B A, rows
    // top-down, alpha 255. The list is resized only when its length differs (new bytes 0),
    // so a caller that reuses it allocates nothing per frame. A failed grab leaves the
    // grabber usable.
    virtual Result<void> grab(std::vector<std::uint8_t>& rgba) = 0;

    // Grabs like grab() but lends the platform's own pixels instead of converting them, for
    // callers that convert on the way anyway (the scaler, the encoders). The view is valid until
    // the next grab or the grabber's end. Only where lends_native_pixels() is true.
    virtual bool lends_native_pixels() const { return false; }
    virtual Result<NativePixels> grab_native() {
        return fail(std::string("이 화면 장치는 원본 픽셀을 빌려주지 않습니다"));
    }

    // The mouse pointer's position in screen coordinates (GetCursorPos on Windows);
    // nothing when the platform cannot tell.
    virtual std::optional<ScreenPoint> cursor_position() = 0;

    const CaptureArea& area() const { return area_; }
    std::int32_t width() const { return area_.width; }
    std::int32_t height() const { return area_.height; }
    std::int32_t origin_x() const { return area_.origin_x; }
    std::int32_t origin_y() const { return area_.origin_y; }

  protected:
    explicit ScreenGrabber(CaptureArea area) : area_(area) {}

  private:
    CaptureArea area_;
};

}  // namespace helper::screen

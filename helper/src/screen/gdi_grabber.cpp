// Screen grabbing through GDI: a screen device context, a memory device context and a
// 32-bit top-down DIB section that BitBlt copies into.

#include "screen/gdi_grabber.h"

#include <windows.h>

#include <cstddef>
#include <memory>
#include <string>
#include <type_traits>

#include "common/win/hresult_text.h"
#include "screen/pixel_convert.h"

namespace helper::screen {
namespace {

// SRCCOPY | CAPTUREBLT: layered windows are part of the picture.
constexpr DWORD COPY_WITH_LAYERED = SRCCOPY | CAPTUREBLT;
// SRCCOPY is 0x00CC0020 and CAPTUREBLT is 0x40000000; the build stops if the combined raster
// operation is anything else.
static_assert(COPY_WITH_LAYERED == 0x40CC0020);

// Both kinds of device context are an HDC but end differently: one from GetDC goes back through
// ReleaseDC, one from CreateCompatibleDC through DeleteDC. Separate deleters keep them from being
// mixed up.
struct ScreenDcRelease {
    void operator()(HDC dc) const { ReleaseDC(nullptr, dc); }
};
struct MemoryDcDelete {
    void operator()(HDC dc) const { DeleteDC(dc); }
};
struct ObjectDelete {
    void operator()(HBITMAP bitmap) const { DeleteObject(bitmap); }
};
using ScreenDc = std::unique_ptr<std::remove_pointer_t<HDC>, ScreenDcRelease>;
using MemoryDc = std::unique_ptr<std::remove_pointer_t<HDC>, MemoryDcDelete>;
using Bitmap = std::unique_ptr<std::remove_pointer_t<HBITMAP>, ObjectDelete>;

// Call it right after the failing function, before another Windows call can replace the thread's
// last error.
Error windows_failure(std::string_view text) {
    return win::last_error().context(std::string(text));
}

class GdiGrabber final : public ScreenGrabber {
  public:
    // Expects the bitmap to be selected into the memory context already and pixels to point into
    // that bitmap, as open() arranges.
    GdiGrabber(CaptureArea area, ScreenDc screen, MemoryDc memory, Bitmap bitmap,
               std::uint8_t* pixels)
        : ScreenGrabber(area),
          screen_(std::move(screen)),
          bitmap_(std::move(bitmap)),
          memory_(std::move(memory)),
          pixels_(pixels) {}

    // Fills rgba with four bytes per pixel, so 1920 x 1080 needs 8,294,400 bytes. The vector is
    // resized only when its size differs, so a caller that passes the same one again avoids a new
    // allocation.
    Result<void> grab(std::vector<std::uint8_t>& rgba) override {
        const std::uint64_t length =
            static_cast<std::uint64_t>(width()) * static_cast<std::uint64_t>(height()) * 4u;
        if (rgba.size() != length) {
            rgba.resize(static_cast<std::size_t>(length), 0);
        }
        // The area's origin on the screen lands at (0, 0) of the bitmap, which is exactly as large
        // as the area.
        if (!BitBlt(memory_.get(), 0, 0, width(), height(), screen_.get(), origin_x(), origin_y(),
                    COPY_WITH_LAYERED)) {
            return fail(windows_failure(GRAB_FAILED));
        }
        if (pixels_ == nullptr) {
            return fail(std::string(CAPTURE_BUFFER_EMPTY));
        }
        const auto w = static_cast<std::size_t>(width());
        // The source stride is w * 4 with no padding, because 32-bit rows already meet the DIB
        // rule of 4-byte alignment.
        bgrx_to_rgba(pixels_, w * 4, rgba.data(), w, static_cast<std::size_t>(height()));
        return {};
    }

    // Gives screen coordinates, not ones relative to the capture area, and nothing when Windows
    // refuses the query.
    std::optional<ScreenPoint> cursor_position() override {
        POINT point{};
        if (!GetCursorPos(&point)) {
            return std::nullopt;
        }
        return ScreenPoint{point.x, point.y};
    }

  private:
    // Declared so that destruction runs DeleteDC (which deselects the bitmap), DeleteObject,
    // then ReleaseDC.
    ScreenDc screen_;
    Bitmap bitmap_;
    MemoryDc memory_;
    std::uint8_t* pixels_;  // owned by bitmap_
};

}  // namespace

// GetSystemMetrics returns 0 on failure, so errors show up as zero sizes, which
// choose_capture_area handles.
ScreenMetrics read_screen_metrics() {
    ScreenMetrics m;
    m.virtual_x = GetSystemMetrics(SM_XVIRTUALSCREEN);
    m.virtual_y = GetSystemMetrics(SM_YVIRTUALSCREEN);
    m.virtual_width = GetSystemMetrics(SM_CXVIRTUALSCREEN);
    m.virtual_height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    m.primary_width = GetSystemMetrics(SM_CXSCREEN);
    m.primary_height = GetSystemMetrics(SM_CYSCREEN);
    return m;
}

// Prefers the primary monitor, whose top-left corner is (0, 0) in Windows screen coordinates. With
// a primary of 1920 x 1080 and a virtual screen of 3200 x 1080 starting at x = -1280, the result
// is {0, 0, 1920, 1080}. The virtual screen is used only if a primary dimension is not positive.
Result<CaptureArea> choose_capture_area(const ScreenMetrics& m) {
    CaptureArea area;
    if (m.primary_width > 0 && m.primary_height > 0) {
        area = {0, 0, m.primary_width, m.primary_height};
    } else {
        area = {m.virtual_x, m.virtual_y, m.virtual_width, m.virtual_height};
    }
    if (area.width <= 0 || area.height <= 0) {
        return fail(std::string(SCREEN_SIZE_UNKNOWN));
    }
    return area;
}

// Each handle gets an owner as soon as it is created, so an early return releases what was
// acquired up to then.
Result<std::unique_ptr<ScreenGrabber>> ScreenGrabber::open() {
    auto area = choose_capture_area(read_screen_metrics());
    if (!area) {
        return fail(std::move(area.error()));
    }
    ScreenDc screen(GetDC(nullptr));
    if (!screen) {
        return fail(std::string(SCREEN_DEVICE_FAILED));
    }
    MemoryDc memory(CreateCompatibleDC(screen.get()));
    if (!memory) {
        return fail(std::string(MEMORY_DEVICE_FAILED));
    }

    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = area->width;
    info.bmiHeader.biHeight = -area->height;  // rows top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* pixels = nullptr;
    Bitmap bitmap(CreateDIBSection(screen.get(), &info, DIB_RGB_COLORS, &pixels, nullptr, 0));
    if (!bitmap) {
        return fail(windows_failure(CAPTURE_BITMAP_FAILED));
    }
    // A new memory context holds a 1 x 1 monochrome bitmap. Without this selection BitBlt would
    // draw there and the DIB section's pixels would stay unchanged.
    SelectObject(memory.get(), bitmap.get());
    return std::make_unique<GdiGrabber>(*area, std::move(screen), std::move(memory),
                                        std::move(bitmap), static_cast<std::uint8_t*>(pixels));
}

}  // namespace helper::screen

#pragma once

// The GDI grabber's pieces, open to the Windows tests.

#include <cstdint>

#include "common/error.h"
#include "screen/screen_grabber.h"

namespace helper::screen {

// GetSystemMetrics of SM_XVIRTUALSCREEN, SM_YVIRTUALSCREEN, SM_CXVIRTUALSCREEN,
// SM_CYVIRTUALSCREEN, SM_CXSCREEN and SM_CYSCREEN, read in that order.
struct ScreenMetrics {
    std::int32_t virtual_x = 0;
    std::int32_t virtual_y = 0;
    std::int32_t virtual_width = 0;
    std::int32_t virtual_height = 0;
    std::int32_t primary_width = 0;
    std::int32_t primary_height = 0;
};

ScreenMetrics read_screen_metrics();

// The primary screen at (0, 0) when both of its sides are positive, else the virtual screen
// from its own origin; fails when the chosen size is not positive.
Result<CaptureArea> choose_capture_area(const ScreenMetrics& metrics);

}  // namespace helper::screen

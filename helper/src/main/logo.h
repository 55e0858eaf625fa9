#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/error.h"

namespace helper {

// The embedded logo: a 256 x 256 PNG picture (assets/logo.png).
std::span<const std::uint8_t> logo_png();

struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // 8-bit RGBA, unmultiplied alpha, rows top-down
};

// Decodes a PNG picture; an opaque source gets alpha 255.
Result<RgbaImage> decode_png(std::span<const std::uint8_t> png);

// The window icon: the decoded picture, or one fully transparent pixel when it cannot be
// decoded.
RgbaImage window_icon(std::span<const std::uint8_t> png);

}  // namespace helper

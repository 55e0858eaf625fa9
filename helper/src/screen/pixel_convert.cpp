#include "screen/pixel_convert.h"

#include <cstring>

namespace helper::screen {
namespace {

using Pixels4 = std::uint32_t __attribute__((vector_size(16)));

// Swaps blue and red of four little-endian pixels and sets their alpha to 255. Shifts and
// masks only: SSE2 has no byte shuffle, and a generic shuffle would be lowered byte by byte.
inline Pixels4 swizzle(Pixels4 bgrx) {
    return ((bgrx >> 16) & 0xFFu) | (bgrx & 0xFF00u) | ((bgrx & 0xFFu) << 16) | 0xFF000000u;
}

}  // namespace

void bgrx_to_rgba(const std::uint8_t* src, std::size_t src_stride, std::uint8_t* dst,
                  std::size_t width, std::size_t height) {
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* in = src + y * src_stride;
        std::uint8_t* out = dst + y * width * 4;
        std::size_t x = 0;
        for (; x + 4 <= width; x += 4) {
            Pixels4 v;
            std::memcpy(&v, in + 4 * x, sizeof v);
            v = swizzle(v);
            std::memcpy(out + 4 * x, &v, sizeof v);
        }
        for (; x < width; ++x) {
            out[4 * x] = in[4 * x + 2];
            out[4 * x + 1] = in[4 * x + 1];
            out[4 * x + 2] = in[4 * x];
            out[4 * x + 3] = 255;
        }
    }
}

}  // namespace helper::screen

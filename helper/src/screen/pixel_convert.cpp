#include "screen/pixel_convert.h"

#include <cstring>

namespace helper::screen {
namespace {

using Bytes16 = std::uint8_t __attribute__((vector_size(16)));

// Swaps blue and red of four pixels and sets their alpha to 255 (pshufb where available).
inline Bytes16 swizzle(Bytes16 bgrx) {
    const Bytes16 order = {2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15};
    const Bytes16 alpha = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
    return __builtin_shuffle(bgrx, order) | alpha;
}

}  // namespace

void bgrx_to_rgba(const std::uint8_t* src, std::size_t src_stride, std::uint8_t* dst,
                  std::size_t width, std::size_t height) {
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* in = src + y * src_stride;
        std::uint8_t* out = dst + y * width * 4;
        std::size_t x = 0;
        for (; x + 4 <= width; x += 4) {
            Bytes16 v;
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

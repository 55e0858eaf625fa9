#include "screen/pixel_convert.h"

#include <immintrin.h>

#include <cstring>

namespace helper::screen {
namespace {

using Pixels4 = std::uint32_t __attribute__((vector_size(16)));

// Swaps blue and red of four little-endian pixels and sets their alpha to 255. Shifts and
// masks only: SSE2 has no byte shuffle, and a generic shuffle would be lowered byte by byte.
inline Pixels4 swizzle(Pixels4 bgrx) {
    return ((bgrx >> 16) & 0xFFu) | (bgrx & 0xFF00u) | ((bgrx & 0xFFu) << 16) | 0xFF000000u;
}

// Eight pixels per step with one byte shuffle; returns how many pixels of the row it did.
__attribute__((target("avx2"))) std::size_t row_avx2(const std::uint8_t* in, std::uint8_t* out,
                                                     std::size_t width) {
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2,
                                           1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    std::size_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * x));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * x),
                            _mm256_or_si256(_mm256_shuffle_epi8(v, order), alpha));
    }
    return x;
}

bool have_avx2() {
    static const bool avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return avx2;
}

}  // namespace

void bgrx_to_rgba(const std::uint8_t* src, std::size_t src_stride, std::uint8_t* dst,
                  std::size_t width, std::size_t height, bool allow_avx2) {
    const bool avx2 = allow_avx2 && have_avx2();
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* in = src + y * src_stride;
        std::uint8_t* out = dst + y * width * 4;
        std::size_t x = avx2 ? row_avx2(in, out, width) : 0;
        for (; x + 4 <= width; x += 4) {
            Pixels4 v;
            std::memcpy(&v, in + 4 * x, sizeof v);
            v = swizzle(v);
            std::memcpy(out + 4 * x, &v, sizeof v);
        }
        for (; x < width; ++x) {
            // Read both before writing: the conversion may run in place.
            const std::uint8_t blue = in[4 * x];
            const std::uint8_t red = in[4 * x + 2];
            out[4 * x] = red;
            out[4 * x + 1] = in[4 * x + 1];
            out[4 * x + 2] = blue;
            out[4 * x + 3] = 255;
        }
    }
}

}  // namespace helper::screen

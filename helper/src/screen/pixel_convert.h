#pragma once

// Screen pixels as the platforms hand them out (B, G, R, X in memory) -> RGBA with alpha 255.

#include <cstddef>
#include <cstdint>

namespace helper::screen {

// Converts `height` rows of `width` pixels. `src_stride` is the distance between source rows
// in bytes; the destination is packed (width x 4 bytes per row). It may be the source itself
// when the source is packed too. AVX2 byte shuffles are used
// where the processor has them unless `allow_avx2` is false (same bytes either way).
void bgrx_to_rgba(const std::uint8_t* src, std::size_t src_stride, std::uint8_t* dst,
                  std::size_t width, std::size_t height, bool allow_avx2 = true);

}  // namespace helper::screen

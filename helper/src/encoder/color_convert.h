#pragma once

// RGBA -> YUV conversions of the two encoders. Integer arithmetic throughout; ">> 8" rounds
// towards minus infinity. The fourth byte of every pixel is ignored. Each conversion also
// reads the screen's own B, G, R, X pixels with rows `stride` bytes apart (at least width x 4),
// giving the bytes the same picture gives in RGBA.

#include <cstddef>
#include <cstdint>
#include <span>

namespace helper::encoder {

// Planar I420 for the software encoder: Y (w x h), then U and V (w/2 x h/2 each).
//   Y = ((66 R + 129 G + 25 B) >> 8) + 16
//   block means Rm = (sum of the 2x2 block + 2) >> 2, likewise Gm, Bm
//   U = ((112 Bm - 74 Gm - 38 Rm) >> 8) + 128,  V = ((112 Rm - 94 Gm - 18 Bm) >> 8) + 128
// `width` and `height` are even; `rgba` holds at least w x h x 4 bytes and `i420` exactly
// w x h x 3 / 2.
// AVX2 is used where the processor has it unless `allow_avx2` is false; the bytes are the same.
void rgba_to_i420(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                  std::span<std::uint8_t> i420, bool allow_avx2 = true);
void bgrx_to_i420(const std::uint8_t* bgrx, std::size_t stride, std::uint32_t width,
                  std::uint32_t height, std::span<std::uint8_t> i420, bool allow_avx2 = true);

// Semi-planar NV12 for the hardware encoder: Y (w x h), then h/2 rows of w bytes holding
// U and V interleaved, U first. Rounded luma and chroma, truncated block means:
//   Y = ((66 R + 129 G + 25 B + 128) >> 8) + 16
//   Rm = (sum of the 2x2 block) / 4, likewise Gm, Bm
//   U = ((112 Bm - 74 Gm - 38 Rm + 128) >> 8) + 128, V = ((112 Rm - 94 Gm - 18 Bm + 128) >> 8) +
//   128 each limited to 0..255.
void rgba_to_nv12(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                  std::span<std::uint8_t> nv12, bool allow_avx2 = true);
void bgrx_to_nv12(const std::uint8_t* bgrx, std::size_t stride, std::uint32_t width,
                  std::uint32_t height, std::span<std::uint8_t> nv12, bool allow_avx2 = true);

}  // namespace helper::encoder

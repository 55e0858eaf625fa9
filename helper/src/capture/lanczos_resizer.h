#pragma once

// Separable Lanczos3 convolution resize of 8-bit RGBA pictures.
//
// Fixed point: 14-bit weights computed once per size pair, edges clamped (out-of-range taps
// fold onto the edge pixel), a vertical pass into one 16-bit row buffer per band of output
// rows, then the horizontal pass of that row. Bands of rows run on a few threads of the
// resizer's own.
//
// Pictures are opaque (the grabbers give alpha 255): multiplying by alpha before the filter
// and dividing after is then the identity, so the four channels are filtered alike and an
// opaque picture comes out opaque.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "common/error.h"

namespace helper::capture {

class Lanczos3Resizer {
  public:
    // `threads` 0 picks a few of the processor's threads. AVX2 is used where the processor
    // has it unless `allow_avx2` is false (the SSE2 path gives the same bytes).
    Lanczos3Resizer(std::uint32_t src_w, std::uint32_t src_h, std::uint32_t dst_w,
                    std::uint32_t dst_h, unsigned threads = 0, bool allow_avx2 = true);
    ~Lanczos3Resizer();
    Lanczos3Resizer(const Lanczos3Resizer&) = delete;
    Lanczos3Resizer& operator=(const Lanczos3Resizer&) = delete;

    // Resizes `src` (src_w x src_h x 4 bytes) into `dst` (dst_w x dst_h x 4 bytes).
    Result<void> resize(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst);

    // The same from the platform's B, G, R, X pixels (rows `stride` bytes apart, X ignored)
    // into RGBA with alpha 255: the bytes resize() gives for the converted picture.
    Result<void> resize_bgrx(const std::uint8_t* src, std::size_t stride,
                             std::span<std::uint8_t> dst);

    unsigned threads() const;
    bool uses_avx2() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The filter itself: sinc(x) sinc(x / 3) for |x| < 3, else 0.
double lanczos3(double x);

}  // namespace helper::capture

#pragma once

// The capture loop's encoder interface: one RGBA picture of the encode size in, H.264
// Annex-B bytes out (start codes kept; possibly none). Implemented by SoftwareEncoder
// (OpenH264) and HardwareEncoder (Media Foundation, encoder/hardware/).
//
// An unscaled screen is handed over in the grabber's own B, G, R, X pixels instead, so that
// the colour conversion reads the screen directly rather than after a pass that reorders it.
//
// Threads: an encoder is made, used and ended by one thread (the capture thread).

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/error.h"

namespace helper::encoder {

inline constexpr std::uint32_t TARGET_BITRATE = 8'000'000;
// The stream's frame rate: the capture loop's period, the encoders' rate and their keyframe
// period all follow from this one number.
inline constexpr std::uint32_t FRAME_RATE = 15;
// A new keyframe period starts every this many pictures: one second of pictures.
inline constexpr std::uint32_t GOP_SIZE = FRAME_RATE;
static_assert(GOP_SIZE == 15);

// Whether `bytes` holds a width x height picture of four-byte pixels, rows `stride` apart.
inline bool holds_bgrx_picture(std::span<const std::uint8_t> bytes, std::size_t stride,
                               std::uint32_t width, std::uint32_t height) {
    const std::size_t row = std::size_t{width} * 4;
    return height > 0 && stride >= row && bytes.size() >= stride * (height - 1) + row;
}

class VideoEncoder {
  public:
    virtual ~VideoEncoder() = default;

    // Encodes one RGBA picture of enc_w x enc_h x 4 bytes (a shorter picture gives no bytes,
    // extra bytes are ignored). An empty result is not a frame.
    virtual Result<std::vector<std::uint8_t>> encode(std::span<const std::uint8_t> rgba) = 0;

    // Encodes one picture of enc_w x enc_h pixels of B, G, R, X bytes (X ignored) with rows
    // `stride` bytes apart, to the bytes encode gives for the same picture in RGBA. A picture
    // shorter than holds_bgrx_picture asks for gives no bytes.
    virtual Result<std::vector<std::uint8_t>> encode_bgrx(std::span<const std::uint8_t> bgrx,
                                                          std::size_t stride) = 0;

    // Asks that the next encoded picture be a keyframe (IDR). Never fails.
    virtual void request_keyframe() = 0;

  protected:
    VideoEncoder() = default;
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;
};

}  // namespace helper::encoder

#pragma once

// The capture loop's encoder interface: one RGBA picture of the encode size in, H.264
// Annex-B bytes out (start codes kept; possibly none). Implemented by SoftwareEncoder
// (OpenH264) and HardwareEncoder (Media Foundation, encoder/hardware/).

#include <cstdint>
#include <span>
#include <vector>

#include "common/error.h"

namespace helper::encoder {

inline constexpr std::uint32_t TARGET_BITRATE = 8'000'000;
inline constexpr std::uint32_t FRAME_RATE = 15;
// A new keyframe period starts every this many pictures.
inline constexpr std::uint32_t GOP_SIZE = 15;

class VideoEncoder {
  public:
    virtual ~VideoEncoder() = default;

    // Encodes one RGBA picture of enc_w x enc_h x 4 bytes (a shorter picture gives no bytes,
    // extra bytes are ignored). An empty result is not a frame.
    virtual Result<std::vector<std::uint8_t>> encode(std::span<const std::uint8_t> rgba) = 0;

    // Asks that the next encoded picture be a keyframe (IDR). Never fails.
    virtual void request_keyframe() = 0;

  protected:
    VideoEncoder() = default;
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;
};

}  // namespace helper::encoder

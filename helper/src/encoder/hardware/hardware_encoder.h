#pragma once

// A hardware H.264 encoder behind the VideoEncoder interface. The platform file defines
// HardwareEncoder::open (Media Foundation on Windows); where the platform has no hardware
// encoder, open fails with HARDWARE_ENCODER_MISSING.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"
#include "encoder/video_encoder.h"

namespace helper::encoder {

inline constexpr std::string_view HARDWARE_ENCODER_MISSING =
    "이 PC 에는 하드웨어 H264 인코더가 없습니다";

class HardwareEncoder : public VideoEncoder {
  public:
    struct Opened {
        std::unique_ptr<HardwareEncoder> encoder;
        std::string name;  // the transform's friendly name, for the capture loop's label
    };

    // Opens a hardware encoder for enc_w x enc_h (even, at least 2). Defined per platform.
    static Result<Opened> open(std::uint32_t enc_w, std::uint32_t enc_h);

  protected:
    HardwareEncoder() = default;
};

}  // namespace helper::encoder

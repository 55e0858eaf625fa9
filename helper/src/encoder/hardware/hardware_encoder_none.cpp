// Platforms without a hardware H.264 encoder API: opening always fails with the
// "no hardware encoder" text, so the capture loop falls back to the software encoder.

#include "encoder/hardware/hardware_encoder.h"

#include <string>

namespace helper::encoder {

Result<HardwareEncoder::Opened> HardwareEncoder::open(std::uint32_t, std::uint32_t) {
    return fail(std::string(HARDWARE_ENCODER_MISSING));
}

}  // namespace helper::encoder

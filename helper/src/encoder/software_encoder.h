#pragma once

// H.264 on OpenH264: 8 Mbit/s, 15 fps, a keyframe period every 15 pictures, one slice.
// The library is initialised at the first encode, not at creation.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/sequence_checker.h"
#include "encoder/video_encoder.h"

namespace helper::encoder {

inline constexpr std::string_view ENCODER_CREATE_FAILED = "H264 인코더를 만들지 못했습니다";
inline constexpr std::string_view ENCODE_FAILED = "인코딩 실패";

class SoftwareEncoder final : public VideoEncoder {
  public:
    // Creates the library's encoder object for enc_w x enc_h (even, at least 2).
    static Result<std::unique_ptr<SoftwareEncoder>> create(std::uint32_t enc_w,
                                                           std::uint32_t enc_h);
    ~SoftwareEncoder() override;

    Result<std::vector<std::uint8_t>> encode(std::span<const std::uint8_t> rgba) override;
    Result<std::vector<std::uint8_t>> encode_bgrx(std::span<const std::uint8_t> bgrx,
                                                  std::size_t stride) override;
    void request_keyframe() override;

    // The encode step after the colour conversion: one I420 picture of enc_w x enc_h
    // (enc_w x enc_h x 3 / 2 bytes, see rgba_to_i420). Used by encode and by measurements
    // that time the two steps apart.
    Result<std::vector<std::uint8_t>> encode_i420(std::span<const std::uint8_t> i420);

    bool initialised() const;

    struct State;  // defined with the library calls
    explicit SoftwareEncoder(std::unique_ptr<State> state);

  private:
    std::unique_ptr<State> state_;
    // The library's encoder is not shared: the thread that encodes first keeps it.
    SequenceChecker sequence_;
};

}  // namespace helper::encoder

#include "encoder/software_encoder.h"

#include <wels/codec_api.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "encoder/color_convert.h"

namespace helper::encoder {
namespace {

// The library's limits for one picture: the longer side at most 3840, the shorter at most 2160.
constexpr std::uint32_t MAX_LONG_SIDE = 3840;
constexpr std::uint32_t MAX_SHORT_SIDE = 2160;

// The object comes from WelsCreateSVCEncoder, so it has to go back through WelsDestroySVCEncoder
// and not through delete. unique_ptr skips the deleter for a null pointer, so no check is needed
// here.
struct EncoderDeleter {
    void operator()(ISVCEncoder* encoder) const {
        // Uninitialising an encoder that was never initialised is harmless.
        encoder->Uninitialize();
        WelsDestroySVCEncoder(encoder);
    }
};
using EncoderPtr = std::unique_ptr<ISVCEncoder, EncoderDeleter>;

Error library_error(std::string_view call, int result) {
    return Error(fmt::format("OpenH264 {} 결과 코드 {}", call, result));
}

// Starts from the library's defaults and overrides what this stream needs. The code of
// GetDefaultParams comes back in result and the fields are filled in whatever it is, so the caller
// has to check result before using the parameters.
SEncParamExt make_params(ISVCEncoder& encoder, int width, int height, int& result) {
    SEncParamExt p;
    std::memset(&p, 0, sizeof p);
    result = encoder.GetDefaultParams(&p);
    p.iUsageType = CAMERA_VIDEO_REAL_TIME;
    p.iPicWidth = width;
    p.iPicHeight = height;
    p.iTargetBitrate = static_cast<int>(TARGET_BITRATE);
    p.iRCMode = RC_BITRATE_MODE;
    p.fMaxFrameRate = static_cast<float>(FRAME_RATE);
    p.iTemporalLayerNum = 1;
    p.iSpatialLayerNum = 1;
    // With a single spatial layer, that layer is the whole stream, so its size, frame rate and
    // bitrate repeat the picture-wide values and must be changed together with them.
    SSpatialLayerConfig& layer = p.sSpatialLayers[0];
    layer.iVideoWidth = width;
    layer.iVideoHeight = height;
    layer.fFrameRate = static_cast<float>(FRAME_RATE);
    layer.iSpatialBitrate = static_cast<int>(TARGET_BITRATE);
    layer.iMaxSpatialBitrate = static_cast<int>(TARGET_BITRATE);
    layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
    layer.sSliceArgument.uiSliceNum = 1;
    p.iComplexityMode = MEDIUM_COMPLEXITY;
    // 15 pictures at 15 fps make one period last one second.
    p.uiIntraPeriod = GOP_SIZE;
    p.eSpsPpsIdStrategy = CONSTANT_ID;
    // Rate control may drop a picture to hold the bitrate. Encoding then succeeds without giving
    // bytes, so callers must accept an empty result.
    p.bEnableFrameSkip = true;
    // 0 to 51 is the full H.264 quantiser range for 8-bit video, so rate control is not limited
    // further.
    p.iMaxQp = 51;
    p.iMinQp = 0;
    p.bEnableLongTermReference = false;
    p.iLtrMarkPeriod = 30;
    p.iMultipleThreadIdc = 0;
    p.iLoopFilterDisableIdc = 0;
    p.bEnableDenoise = false;
    p.bEnableBackgroundDetection = true;
    p.bEnableAdaptiveQuant = true;
    p.bEnableSceneChangeDetect = true;
    return p;
}

}  // namespace

struct SoftwareEncoder::State {
    EncoderPtr encoder;
    SFrameBSInfo output{};
    bool initialised = false;
    int initialised_width = 0;
    int initialised_height = 0;
    std::uint32_t enc_w = 0;
    std::uint32_t enc_h = 0;
    std::vector<std::uint8_t> i420;

    // The limit is checked by longer and shorter side, so orientation does not matter: 1440x2560
    // passes as 2560 and 1440, while 2560x2880 fails because its shorter side is above 2160. If
    // the first setup fails, initialised stays false and the next picture tries again.
    Result<void> initialise() {
        const std::uint32_t longer = std::max(enc_w, enc_h);
        const std::uint32_t shorter = std::min(enc_w, enc_h);
        if (longer > MAX_LONG_SIDE || shorter > MAX_SHORT_SIDE) {
            return fail(fmt::format("인코딩 크기 {}x{} 가 한도 {}x{} 를 넘습니다", enc_w, enc_h,
                                    MAX_LONG_SIDE, MAX_SHORT_SIDE));
        }
        const int width = static_cast<int>(enc_w);
        const int height = static_cast<int>(enc_h);
        int result = 0;
        SEncParamExt params = make_params(*encoder, width, height, result);
        if (result != 0) {
            return fail(library_error("GetDefaultParams", result));
        }
        // InitializeExt is for the first setup. An encoder that is already running takes a new
        // size through SetOption instead.
        if (!initialised) {
            if ((result = encoder->InitializeExt(&params)) != 0) {
                return fail(library_error("InitializeExt", result));
            }
            // Level 0 silences the library's own log output.
            int trace_level = 0;
            if ((result = encoder->SetOption(ENCODER_OPTION_TRACE_LEVEL, &trace_level)) != 0) {
                return fail(library_error("SetOption(TRACE_LEVEL)", result));
            }
            int format = videoFormatI420;
            if ((result = encoder->SetOption(ENCODER_OPTION_DATAFORMAT, &format)) != 0) {
                return fail(library_error("SetOption(DATAFORMAT)", result));
            }
        } else {
            result = encoder->SetOption(ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, &params);
            if (result != 0) {
                return fail(library_error("SetOption(SVC_ENCODE_PARAM_EXT)", result));
            }
            // Pictures of the new size cannot be predicted from those of the old one, so the
            // stream restarts with an IDR.
            encoder->ForceIntraFrame(true);
        }
        // Reached after the calls above have succeeded, so a failed change of size keeps the old
        // recorded size and is tried again.
        initialised = true;
        initialised_width = width;
        initialised_height = height;
        return {};
    }

    Result<std::vector<std::uint8_t>> encode(std::span<const std::uint8_t> rgba) {
        const std::size_t luma_size = std::size_t{enc_w} * enc_h;
        if (rgba.size() < luma_size * 4) {
            return std::vector<std::uint8_t>{};
        }
        rgba_to_i420(rgba, enc_w, enc_h, i420_buffer());
        return encode_i420(i420);
    }

    Result<std::vector<std::uint8_t>> encode_bgrx(std::span<const std::uint8_t> bgrx,
                                                  std::size_t stride) {
        if (!holds_bgrx_picture(bgrx, stride, enc_w, enc_h)) {
            return std::vector<std::uint8_t>{};
        }
        bgrx_to_i420(bgrx.data(), stride, enc_w, enc_h, i420_buffer());
        return encode_i420(i420);
    }

    // Reused between calls; every byte is rewritten by the conversion.
    std::span<std::uint8_t> i420_buffer() {
        i420.resize(std::size_t{enc_w} * enc_h * 3 / 2);
        return i420;
    }

    // Checks the length again because callers can come here directly, without encode.
    Result<std::vector<std::uint8_t>> encode_i420(std::span<const std::uint8_t> picture_i420) {
        const std::size_t luma_size = std::size_t{enc_w} * enc_h;
        if (picture_i420.size() < luma_size * 3 / 2) {
            return std::vector<std::uint8_t>{};
        }
        if (!initialised || initialised_width != static_cast<int>(enc_w) ||
            initialised_height != static_cast<int>(enc_h)) {
            if (auto ready = initialise(); !ready) {
                return fail(std::move(ready.error()).context(std::string(ENCODE_FAILED)));
            }
        }

        SSourcePicture picture;
        std::memset(&picture, 0, sizeof picture);
        picture.iColorFormat = videoFormatI420;
        picture.iStride[0] = static_cast<int>(enc_w);
        picture.iStride[1] = static_cast<int>(enc_w / 2);
        picture.iStride[2] = static_cast<int>(enc_w / 2);
        // The library takes non-const plane pointers but only reads the source picture.
        auto* planes = const_cast<std::uint8_t*>(picture_i420.data());
        // The planes lie one after another. For 64x32, Y starts at 0, U at 2048 and V at 2560,
        // each chroma plane having 512 bytes in rows of 32.
        picture.pData[0] = planes;
        picture.pData[1] = planes + luma_size;
        picture.pData[2] = planes + luma_size + luma_size / 4;
        picture.iPicWidth = static_cast<int>(enc_w);
        picture.iPicHeight = static_cast<int>(enc_h);
        picture.uiTimeStamp = 0;

        if (const int result = encoder->EncodeFrame(&picture, &output); result != 0) {
            return fail(library_error("EncodeFrame", result).context(std::string(ENCODE_FAILED)));
        }

        // Adding up the lengths first lets the vector allocate once.
        std::size_t total = 0;
        for (int l = 0; l < output.iLayerNum; ++l) {
            const SLayerBSInfo& layer = output.sLayerInfo[l];
            for (int n = 0; n < layer.iNalCount; ++n) {
                total += static_cast<std::size_t>(layer.pNalLengthInByte[n]);
            }
        }
        std::vector<std::uint8_t> bytes;
        bytes.reserve(total);
        // The NAL units of one layer are contiguous in pBsBuf, so offset runs across them and
        // restarts at 0 for the next layer. The bytes are copied out because the next EncodeFrame
        // reuses the library's buffers.
        for (int l = 0; l < output.iLayerNum; ++l) {
            const SLayerBSInfo& layer = output.sLayerInfo[l];
            std::size_t offset = 0;
            for (int n = 0; n < layer.iNalCount; ++n) {
                const auto length = static_cast<std::size_t>(layer.pNalLengthInByte[n]);
                bytes.insert(bytes.end(), layer.pBsBuf + offset, layer.pBsBuf + offset + length);
                offset += length;
            }
        }
        return bytes;
    }
};

SoftwareEncoder::SoftwareEncoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here because unique_ptr needs the complete State type to destroy it.
SoftwareEncoder::~SoftwareEncoder() = default;

// The size is stored unchecked. One above the limit still creates an encoder and is reported by
// the first encode.
Result<std::unique_ptr<SoftwareEncoder>> SoftwareEncoder::create(std::uint32_t enc_w,
                                                                 std::uint32_t enc_h) {
    ISVCEncoder* raw = nullptr;
    const int result = WelsCreateSVCEncoder(&raw);
    if (result != 0 || raw == nullptr) {
        return fail(library_error("WelsCreateSVCEncoder", result)
                        .context(std::string(ENCODER_CREATE_FAILED)));
    }
    auto state = std::make_unique<State>();
    state->encoder.reset(raw);
    state->enc_w = enc_w;
    state->enc_h = enc_h;
    return std::make_unique<SoftwareEncoder>(std::move(state));
}

Result<std::vector<std::uint8_t>> SoftwareEncoder::encode(std::span<const std::uint8_t> rgba) {
    NORV_DCHECK_ON_SEQUENCE(sequence_);
    return state_->encode(rgba);
}

Result<std::vector<std::uint8_t>> SoftwareEncoder::encode_bgrx(std::span<const std::uint8_t> bgrx,
                                                               std::size_t stride) {
    NORV_DCHECK_ON_SEQUENCE(sequence_);
    return state_->encode_bgrx(bgrx, stride);
}

Result<std::vector<std::uint8_t>> SoftwareEncoder::encode_i420(std::span<const std::uint8_t> i420) {
    NORV_DCHECK_ON_SEQUENCE(sequence_);
    return state_->encode_i420(i420);
}

void SoftwareEncoder::request_keyframe() {
    NORV_DCHECK_ON_SEQUENCE(sequence_);
    state_->encoder->ForceIntraFrame(true);
}

bool SoftwareEncoder::initialised() const {
    return state_->initialised;
}

}  // namespace helper::encoder

// H.264 through a Media Foundation hardware encoder transform, fed with system-memory NV12
// samples; synchronous and asynchronous transforms are both driven.

#include "encoder/hardware/mf_hardware_encoder.h"

#include <codecapi.h>
#include <d3d10.h>
#include <d3d11.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mftransform.h>
#include <strmif.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/win/com_ptr.h"
#include "common/win/hresult_text.h"
#include "encoder/color_convert.h"

namespace helper::encoder {
namespace mf {
namespace {

using win::ComPtr;
using win::hresult_error;

// Opens a hardware H.264 transform and drives it one picture at a time. open_with takes the first
// transform that activates, ties it to a D3D11 device, fixes the output type before the input
// type, starts the stream and moves everything into an MfHardwareEncoder. Each encode call
// converts the picture into nv12_, wraps a copy in a timestamped sample and returns whatever
// output is ready, which may be nothing or may belong to earlier pictures. A synchronous transform
// is simply pulled until it has no more, while an asynchronous one is steered by its event queue,
// with pending_inputs_ counting the input requests not yet answered.
constexpr GUID AV_LOW_LATENCY_MODE = {STATIC_CODECAPI_AVLowLatencyMode};
constexpr GUID AV_ENC_MPV_GOP_SIZE = {STATIC_CODECAPI_AVEncMPVGOPSize};
constexpr GUID AV_ENC_COMMON_RATE_CONTROL_MODE = {STATIC_CODECAPI_AVEncCommonRateControlMode};
constexpr GUID AV_ENC_COMMON_MEAN_BIT_RATE = {STATIC_CODECAPI_AVEncCommonMeanBitRate};
constexpr GUID AV_ENC_VIDEO_FORCE_KEY_FRAME = {STATIC_CODECAPI_AVEncVideoForceKeyFrame};

constexpr UINT32 PROFILE_BASELINE = 66;
constexpr UINT32 INTERLACE_PROGRESSIVE = 2;
constexpr UINT32 RATE_CONTROL_CBR = 0;
constexpr DWORD PROVIDES_SAMPLES = 0x100;  // MFT_OUTPUT_STREAM_PROVIDES_SAMPLES
constexpr auto EVENT_WAIT = std::chrono::milliseconds(300);
// Sleep between two looks at an empty event queue. With a 300 ms limit this gives at most about
// 150 sleeps per wait.
constexpr auto EVENT_POLL = std::chrono::milliseconds(2);
constexpr std::string_view UNKNOWN_NAME = "알 수 없는 인코더";

Error windows_error(HRESULT hr, std::string_view text) {
    return hresult_error(hr).context(std::string(text));
}

HRESULT start_media_foundation() {
    return MFStartup(0x20070, MFSTARTUP_LITE);
}

// Releases every entry of an MFTEnumEx array and the array itself.
class ActivationList {
  public:
    ActivationList() = default;
    ~ActivationList() {
        // The entries are released before the array goes, since the array holds the only pointers
        // to them. A list that was never filled has a count of 0 and a null array, which
        // CoTaskMemFree accepts.
        for (UINT32 i = 0; i < count_; ++i) {
            if (items_[i] != nullptr) {
                items_[i]->Release();
            }
        }
        CoTaskMemFree(items_);
    }
    // A copy would release the same entries and free the same array a second time.
    ActivationList(const ActivationList&) = delete;
    ActivationList& operator=(const ActivationList&) = delete;

    // The two slots are written by the enumerator. They are meant to be filled once per list,
    // because a second fill would overwrite the first array without releasing it.
    IMFActivate*** items_slot() { return &items_; }
    UINT32* count_slot() { return &count_; }
    IMFActivate** begin() const { return items_; }
    IMFActivate** end() const { return items_ + count_; }
    bool empty() const { return items_ == nullptr || count_ == 0; }

  private:
    IMFActivate** items_ = nullptr;
    UINT32 count_ = 0;
};

// Strict: text that is not valid UTF-16 gives an empty name.
std::string strict_utf8(const wchar_t* text, UINT32 length) {
    // WideCharToMultiByte treats a length of 0 as an error, so empty text is answered here.
    if (length == 0) {
        return {};
    }
    // The first call only measures and the second one writes. The length excludes the terminator,
    // so the measured size does too: one Hangul syllable is 1 UTF-16 unit and gives a size of 3
    // bytes.
    const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text,
                                         static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    if (size <= 0) {
        return {};
    }
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, static_cast<int>(length), out.data(),
                        size, nullptr, nullptr);
    return out;
}

// A transform without the attribute gets UNKNOWN_NAME, whereas a name that is present but cannot
// be converted comes back empty. Neither case stops the transform from being chosen.
std::string friendly_name(IMFActivate* activate) {
    wchar_t* text = nullptr;
    UINT32 length = 0;
    if (FAILED(activate->GetAllocatedString(MFT_FRIENDLY_NAME_Attribute, &text, &length))) {
        return std::string(UNKNOWN_NAME);
    }
    std::string name = strict_utf8(text, length);
    // GetAllocatedString hands the caller a COM-allocated string, freed here once the UTF-8 copy
    // exists.
    CoTaskMemFree(text);
    return name;
}

Result<> set_codec_u32(ICodecAPI* codec, const GUID& property, UINT32 value) {
    VARIANT variant;
    VariantInit(&variant);
    // The variant's type tag has to match the member that is filled: VT_UI4 goes with ulVal.
    variant.vt = VT_UI4;
    variant.ulVal = value;
    const HRESULT hr = codec->SetValue(&property, &variant);
    VariantClear(&variant);
    if (FAILED(hr)) {
        return fail(hresult_error(hr));
    }
    return {};
}

Result<> set_low_latency(ICodecAPI* codec) {
    VARIANT variant;
    VariantInit(&variant);
    variant.vt = VT_BOOL;
    // A COM boolean is 16 bits wide and its true value is -1, so VARIANT_TRUE is used rather than
    // TRUE, which is 1.
    variant.boolVal = VARIANT_TRUE;
    const HRESULT hr = codec->SetValue(&AV_LOW_LATENCY_MODE, &variant);
    VariantClear(&variant);
    if (FAILED(hr)) {
        return fail(hresult_error(hr));
    }
    return {};
}

// Keeps a missing attribute apart from a stored 0. The caller compares the result with 1, so both
// of those mean a synchronous transform.
std::optional<UINT32> transform_async_flag(IMFAttributes* attributes) {
    UINT32 value = 0;
    if (FAILED(attributes->GetUINT32(MF_TRANSFORM_ASYNC, &value))) {
        return std::nullopt;
    }
    return value;
}

// Media Foundation stores a pair such as width and height, or a ratio, in one 64-bit attribute
// with the first value in the upper half. For 1920 x 1080 the result is 0x0000078000000438. The
// cast comes before the shift because shifting a 32-bit value by 32 is undefined.
UINT64 pack(UINT32 high, UINT32 low) {
    return (static_cast<UINT64>(high) << 32) | low;
}

// Runs the settings in order; the first failure is the Windows error alone.
Result<> apply_all(std::initializer_list<std::function<HRESULT()>> settings) {
    // Stopping at the first failure lets a later setting rely on an earlier one. In take_output,
    // AddBuffer dereferences the sample that the first setting created.
    for (const auto& setting : settings) {
        if (const HRESULT hr = setting(); FAILED(hr)) {
            return fail(hresult_error(hr));
        }
    }
    return {};
}

class MfHardwareEncoder final : public HardwareEncoder {
  public:
    // Collects what open_with acquires step by step. When a later step fails, returning from
    // open_with releases whatever had been filled in by then.
    struct Parts {
        ComPtr<IMFDXGIDeviceManager> manager;
        ComPtr<ID3D11Device> device;
        ComPtr<IMFMediaEventGenerator> events;
        ComPtr<IMFTransform> transform;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        UINT32 output_size = 1;
        bool provides_samples = false;
    };

    // Members are initialised in the order of their declaration, and nv12_ comes before width_ and
    // height_. Its size is therefore computed from parts. For 1920 x 1080 it is 3110400 bytes, the
    // exact size rgba_to_nv12 requires.
    explicit MfHardwareEncoder(Parts parts)
        : manager_(std::move(parts.manager)),
          device_(std::move(parts.device)),
          nv12_(static_cast<std::size_t>(parts.width) * parts.height * 3 / 2, 0),
          events_(std::move(parts.events)),
          transform_(std::move(parts.transform)),
          width_(parts.width),
          height_(parts.height),
          output_size_(parts.output_size),
          provides_samples_(parts.provides_samples) {}

    Result<std::vector<std::uint8_t>> encode(std::span<const std::uint8_t> rgba) override {
        if (rgba.size() < static_cast<std::size_t>(width_) * height_ * 4) {
            return std::vector<std::uint8_t>{};
        }
        rgba_to_nv12(rgba, width_, height_, nv12_);
        return encode_nv12();
    }

    Result<std::vector<std::uint8_t>> encode_bgrx(std::span<const std::uint8_t> bgrx,
                                                  std::size_t stride) override {
        if (!holds_bgrx_picture(bgrx, stride, width_, height_)) {
            return std::vector<std::uint8_t>{};
        }
        bgrx_to_nv12(bgrx.data(), stride, width_, height_, nv12_);
        return encode_nv12();
    }

    // Best effort: the method has no way to report failure, so a transform without ICodecAPI, or
    // one that refuses the property, just carries on encoding.
    void request_keyframe() override {
        ComPtr<ICodecAPI> codec;
        if (SUCCEEDED(transform_.query(IID_ICodecAPI, codec)) && codec) {
            static_cast<void>(set_codec_u32(codec.get(), AV_ENC_VIDEO_FORCE_KEY_FRAME, 1));
        }
    }

  private:
    // Hands the picture in the NV12 buffer to the transform and collects what it gives.
    Result<std::vector<std::uint8_t>> encode_nv12() {
        std::vector<std::uint8_t> out;
        if (events_) {
            if (auto done = encode_async(out); !done) {
                return fail(std::move(done.error()));
            }
            return out;
        }
        auto sample = make_input_sample();
        if (!sample) {
            return fail(std::move(sample.error()));
        }
        if (const HRESULT hr = transform_->ProcessInput(0, sample->get(), 0); FAILED(hr)) {
            return fail(windows_error(hr, "입력 전달 실패"));
        }
        for (;;) {
            auto output = take_output();
            if (!output) {
                return fail(std::move(output.error()));
            }
            if (!*output) {
                break;
            }
            out.insert(out.end(), (*output)->begin(), (*output)->end());
        }
        return out;
    }

    // Expects nv12_ to be filled already. The first drain picks up queued requests and finished
    // output without delay, and only when no request is left does the second one wait. With a
    // count of 0 and one request queued, the count rises to 1, the picture goes in and the count
    // returns to 0.
    Result<> encode_async(std::vector<std::uint8_t>& out) {
        if (auto drained = drain_events(false, out); !drained) {
            return drained;
        }
        if (pending_inputs_ == 0) {
            if (auto drained = drain_events(true, out); !drained) {
                return drained;
            }
            if (pending_inputs_ == 0) {
                // Not asked for within the wait: the picture is dropped.
                return drain_events(false, out);
            }
        }
        // Built only once a request is in hand, because make_input_sample advances the sample
        // clock. A dropped picture therefore leaves no gap in the timestamps.
        auto sample = make_input_sample();
        if (!sample) {
            return fail(std::move(sample.error()));
        }
        if (const HRESULT hr = transform_->ProcessInput(0, sample->get(), 0); FAILED(hr)) {
            return fail(windows_error(hr, "입력 전달 실패"));
        }
        // A request counts as answered only after the transform has accepted the sample. An
        // asynchronous transform refuses input it has not asked for, so this count must not run
        // ahead of the requests received.
        --pending_inputs_;
        sample->reset();
        return drain_events(false, out);
    }

    // Copies nv12_ into a new buffer for each picture. The transform may keep the sample after
    // ProcessInput returns, while the next encode call overwrites nv12_.
    Result<ComPtr<IMFSample>> make_input_sample() {
        const auto length = static_cast<DWORD>(nv12_.size());
        ComPtr<IMFMediaBuffer> buffer;
        HRESULT hr = MFCreateMemoryBuffer(length, buffer.put());
        // A call that reports success but leaves a null pointer is turned into E_POINTER, so that
        // the error carries a failing code. The same pattern returns in the later creation steps.
        if (FAILED(hr) || !buffer) {
            return fail(windows_error(FAILED(hr) ? hr : E_POINTER, "입력 버퍼 생성 실패"));
        }
        BYTE* data = nullptr;
        if (hr = buffer->Lock(&data, nullptr, nullptr); FAILED(hr)) {
            return fail(windows_error(hr, "입력 버퍼 잠금 실패"));
        }
        std::memcpy(data, nv12_.data(), nv12_.size());
        buffer->Unlock();
        // A new memory buffer has a current length of 0 whatever its capacity, so without this the
        // transform would see no data.
        if (hr = buffer->SetCurrentLength(length); FAILED(hr)) {
            return fail(hresult_error(hr));
        }
        ComPtr<IMFSample> sample;
        hr = MFCreateSample(sample.put());
        if (FAILED(hr) || !sample) {
            return fail(windows_error(FAILED(hr) ? hr : E_POINTER, "입력 샘플 생성 실패"));
        }
        auto added = apply_all({
            [&] { return sample->AddBuffer(buffer.get()); },
            [&] { return sample->SetSampleTime(next_sample_time_); },
            [&] { return sample->SetSampleDuration(SAMPLE_DURATION); },
        });
        if (!added) {
            return fail(std::move(added.error()));
        }
        // Moves on only after the sample is complete, so a failed attempt does not use up a time
        // slot. Successive samples start at 0, then one SAMPLE_DURATION, then two, in units of 100
        // ns.
        next_sample_time_ += SAMPLE_DURATION;
        return sample;
    }

    // One output sample's bytes; nothing when the transform has none (for any reason).
    Result<std::optional<std::vector<std::uint8_t>>> take_output() {
        ComPtr<IMFSample> ours;
        // A transform that does not supply its own output samples must be given one, with a buffer
        // of the size it reported. Otherwise pSample stays null and the transform fills it in.
        if (!provides_samples_) {
            ComPtr<IMFMediaBuffer> buffer;
            auto made = apply_all({
                [&] { return MFCreateSample(ours.put()); },
                [&] { return MFCreateMemoryBuffer(output_size_, buffer.put()); },
                [&] { return ours->AddBuffer(buffer.get()); },
            });
            if (!made) {
                return fail(std::move(made.error()));
            }
        }
        MFT_OUTPUT_DATA_BUFFER data{};
        data.dwStreamID = 0;
        data.pSample = ours.get();
        DWORD status = 0;
        const HRESULT hr = transform_->ProcessOutput(0, 1, &data, &status);
        // The caller owns the event collection that ProcessOutput may return, even when the call
        // fails.
        if (data.pEvents != nullptr) {
            data.pEvents->Release();
        }
        // Puts either kind of sample under one owner, so each return below releases it.
        // data.pSample keeps the raw address after the move, which is why it can still be tested
        // for null.
        ComPtr<IMFSample> sample =
            provides_samples_ ? ComPtr<IMFSample>::attach(data.pSample) : std::move(ours);
        // A failure here is not passed on as an error: needing more input is reported as a failing
        // code too, and that is the normal end of the loop in encode.
        if (FAILED(hr) || data.pSample == nullptr) {
            return std::optional<std::vector<std::uint8_t>>{};
        }
        // A sample may consist of several buffers. This yields a single one, so one lock reaches
        // all of the bytes.
        ComPtr<IMFMediaBuffer> contiguous;
        HRESULT step = sample->ConvertToContiguousBuffer(contiguous.put());
        if (FAILED(step) || !contiguous) {
            return fail(windows_error(FAILED(step) ? step : E_POINTER, "출력 버퍼 변환 실패"));
        }
        BYTE* bytes = nullptr;
        DWORD length = 0;
        if (step = contiguous->Lock(&bytes, nullptr, &length); FAILED(step)) {
            return fail(windows_error(step, "출력 버퍼 잠금 실패"));
        }
        // The bytes are copied while the buffer is locked, as the pointer is not valid after
        // Unlock.
        std::vector<std::uint8_t> out(bytes, bytes + length);
        contiguous->Unlock();
        if (out.empty()) {
            return std::optional<std::vector<std::uint8_t>>{};
        }
        return std::optional<std::vector<std::uint8_t>>{std::move(out)};
    }

    // Handles the asynchronous transform's waiting events. Waiting ends at an input request
    // or after 300 ms; output that arrives meanwhile is collected.
    Result<> drain_events(bool wait, std::vector<std::uint8_t>& out) {
        if (!events_) {
            return {};
        }
        const auto deadline = std::chrono::steady_clock::now() + EVENT_WAIT;
        for (;;) {
            ComPtr<IMFMediaEvent> event;
            // A blocking GetEvent has no time limit, so the queue is polled instead and the
            // deadline can be checked in between.
            const HRESULT hr = events_->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.put());
            if (SUCCEEDED(hr) && event) {
                MediaEventType type = MEUnknown;
                if (const HRESULT got = event->GetType(&type); FAILED(got)) {
                    return fail(hresult_error(got));
                }
                if (type == METransformHaveOutput) {
                    auto output = take_output();
                    if (!output) {
                        return fail(std::move(output.error()));
                    }
                    if (*output) {
                        out.insert(out.end(), (*output)->begin(), (*output)->end());
                    }
                } else if (type == METransformNeedInput) {
                    ++pending_inputs_;
                    // Returns at the first request so that the picture can go in at once. Events
                    // still queued are handled by the drain that follows ProcessInput.
                    if (wait) {
                        return {};
                    }
                }
                continue;
            }
            // Reached only when the queue gave no event, so queued events are handled even past
            // the deadline. Without waiting, an empty queue ends the call at once.
            if (!wait || pending_inputs_ > 0 || std::chrono::steady_clock::now() >= deadline) {
                return {};
            }
            std::this_thread::sleep_for(EVENT_POLL);
        }
    }

    // Declared so that destruction releases the transform, the event generator, the NV12
    // buffer, the device and the device manager, in that order.
    ComPtr<IMFDXGIDeviceManager> manager_;
    ComPtr<ID3D11Device> device_;
    std::vector<std::uint8_t> nv12_;
    // Null for a synchronous transform; encode chooses its path by this pointer.
    ComPtr<IMFMediaEventGenerator> events_;
    ComPtr<IMFTransform> transform_;
    std::uint32_t width_;
    std::uint32_t height_;
    LONGLONG next_sample_time_ = 0;
    std::uint32_t pending_inputs_ = 0;
    UINT32 output_size_;
    bool provides_samples_;
};

struct Activated {
    ComPtr<IMFTransform> transform;
    std::string name;
};

// Tries the candidates in the enumerator's order and keeps the first that activates, so one
// unusable device does not hide the next. An empty list gives HARDWARE_ENCODER_MISSING, while a
// list in which none activates gives a different text. The chosen transform holds its own
// reference and outlives the list.
Result<Activated> activate_first(const Enumerator& enumerate) {
    ActivationList list;
    const HRESULT hr = enumerate(list.items_slot(), list.count_slot());
    if (FAILED(hr)) {
        return fail(windows_error(hr, "하드웨어 인코더 목록 조회 실패"));
    }
    if (list.empty()) {
        return fail(std::string(HARDWARE_ENCODER_MISSING));
    }
    for (IMFActivate* activate : list) {
        if (activate == nullptr) {
            continue;
        }
        Activated chosen{{}, friendly_name(activate)};
        if (SUCCEEDED(activate->ActivateObject(IID_IMFTransform, chosen.transform.put_void())) &&
            chosen.transform) {
            return chosen;
        }
    }
    return fail(std::string("하드웨어 인코더를 열지 못했습니다"));
}

// The failure text is attached only when the type object itself cannot be created. A setting that
// fails gives the bare Windows error.
Result<ComPtr<IMFMediaType>> make_type(
    std::string_view failure,
    std::initializer_list<std::function<HRESULT(IMFMediaType*)>> settings) {
    ComPtr<IMFMediaType> type;
    const HRESULT hr = MFCreateMediaType(type.put());
    if (FAILED(hr) || !type) {
        return fail(windows_error(FAILED(hr) ? hr : E_POINTER, failure));
    }
    for (const auto& setting : settings) {
        if (const HRESULT set = setting(type.get()); FAILED(set)) {
            return fail(hresult_error(set));
        }
    }
    return type;
}

}  // namespace

// Both types are passed, so the list is limited to hardware encoders registered for NV12 input and
// H.264 output. The caller owns the returned array and its entries.
HRESULT enumerate_hardware_h264(IMFActivate*** activations, UINT32* count) {
    const MFT_REGISTER_TYPE_INFO input{MFMediaType_Video, MFVideoFormat_NV12};
    const MFT_REGISTER_TYPE_INFO output{MFMediaType_Video, MFVideoFormat_H264};
    return MFTEnumEx(MFT_CATEGORY_VIDEO_ENCODER,
                     MFT_ENUM_FLAG_HARDWARE | MFT_ENUM_FLAG_SORTANDFILTER, &input, &output,
                     activations, count);
}

// The order of the steps matters: unlock, device manager, output type, input type, stream
// information, start messages. The enumerator is a parameter, so the list of candidates can come
// from elsewhere while the rest stays the same.
Result<HardwareEncoder::Opened> open_with(const Enumerator& enumerate, std::uint32_t enc_w,
                                          std::uint32_t enc_h) {
    static std::once_flag started;
    // Runs once per process however many encoders are opened, and concurrent callers wait until it
    // has finished.
    std::call_once(started, [] { static_cast<void>(start_media_foundation()); });

    auto activated = activate_first(enumerate);
    if (!activated) {
        return fail(std::move(activated.error()));
    }
    MfHardwareEncoder::Parts parts;
    parts.transform = std::move(activated->transform);
    parts.width = enc_w;
    parts.height = enc_h;
    // A plain pointer for the calls below. It stays valid because parts owns the transform until
    // the final move.
    IMFTransform* transform = parts.transform.get();

    bool async = false;
    {
        ComPtr<IMFAttributes> attributes;
        if (SUCCEEDED(transform->GetAttributes(attributes.put())) && attributes) {
            async = transform_async_flag(attributes.get()) == 1u;
            if (async) {
                // An asynchronous transform starts out locked and rejects most calls until the
                // client declares that it can handle the event model. This has to come before the
                // device manager and the media types.
                if (const HRESULT hr = attributes->SetUINT32(MF_TRANSFORM_ASYNC_UNLOCK, 1);
                    FAILED(hr)) {
                    return fail(windows_error(hr, "비동기 MFT 잠금 해제 실패"));
                }
            }
        }
    }

    // The only level requested, so device creation fails on hardware that cannot offer 11.0.
    const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
    HRESULT hr =
        D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr,
                          D3D11_CREATE_DEVICE_VIDEO_SUPPORT | D3D11_CREATE_DEVICE_BGRA_SUPPORT,
                          &level, 1, D3D11_SDK_VERSION, parts.device.put(), nullptr, nullptr);
    if (FAILED(hr)) {
        return fail(windows_error(hr, "D3D11 장치를 만들지 못했습니다"));
    }
    if (!parts.device) {
        return fail(std::string("D3D11 장치가 비었습니다"));
    }
    {
        ComPtr<ID3D10Multithread> multithread;
        if (SUCCEEDED(parts.device.query(IID_ID3D10Multithread, multithread)) && multithread) {
            // The transform can use the device from its own threads, so the device's calls have to
            // be serialised.
            multithread->SetMultithreadProtected(TRUE);
        }
    }

    UINT reset_token = 0;
    if (hr = MFCreateDXGIDeviceManager(&reset_token, parts.manager.put()); FAILED(hr)) {
        return fail(windows_error(hr, "DXGI 장치 관리자를 만들지 못했습니다"));
    }
    if (!parts.manager) {
        return fail(std::string("장치 관리자가 비었습니다"));
    }
    // The manager accepts a device only together with the token it gave out when it was created.
    if (hr = parts.manager->ResetDevice(parts.device.get(), reset_token); FAILED(hr)) {
        return fail(windows_error(hr, "장치 관리자에 D3D11 장치를 붙이지 못했습니다"));
    }
    if (hr = transform->ProcessMessage(MFT_MESSAGE_SET_D3D_MANAGER,
                                       reinterpret_cast<ULONG_PTR>(parts.manager.get()));
        FAILED(hr)) {
        return fail(windows_error(hr, "인코더에 GPU 장치를 물리지 못했습니다"));
    }

    const UINT64 frame_size = pack(enc_w, enc_h);
    auto output_type = make_type(
        "출력 미디어 타입 생성 실패",
        {
            [](IMFMediaType* t) { return t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video); },
            [](IMFMediaType* t) { return t->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264); },
            [](IMFMediaType* t) { return t->SetUINT32(MF_MT_AVG_BITRATE, TARGET_BITRATE); },
            [&](IMFMediaType* t) { return t->SetUINT64(MF_MT_FRAME_SIZE, frame_size); },
            [](IMFMediaType* t) { return t->SetUINT64(MF_MT_FRAME_RATE, pack(FRAME_RATE, 1)); },
            [](IMFMediaType* t) { return t->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, pack(1, 1)); },
            [](IMFMediaType* t) {
                return t->SetUINT32(MF_MT_INTERLACE_MODE, INTERLACE_PROGRESSIVE);
            },
            [](IMFMediaType* t) { return t->SetUINT32(MF_MT_MPEG2_PROFILE, PROFILE_BASELINE); },
        });
    if (!output_type) {
        return fail(std::move(output_type.error()));
    }
    // Encoders generally derive the input formats they accept from the output type, so the output
    // is set first.
    if (hr = transform->SetOutputType(0, output_type->get(), 0); FAILED(hr)) {
        return fail(windows_error(hr, "H264 출력 형식을 인코더가 받지 않았습니다"));
    }
    auto input_type = make_type(
        "입력 미디어 타입 생성 실패",
        {
            [](IMFMediaType* t) { return t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video); },
            [](IMFMediaType* t) { return t->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12); },
            [&](IMFMediaType* t) { return t->SetUINT64(MF_MT_FRAME_SIZE, frame_size); },
            [](IMFMediaType* t) { return t->SetUINT64(MF_MT_FRAME_RATE, pack(FRAME_RATE, 1)); },
            [](IMFMediaType* t) { return t->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, pack(1, 1)); },
            [](IMFMediaType* t) {
                return t->SetUINT32(MF_MT_INTERLACE_MODE, INTERLACE_PROGRESSIVE);
            },
        });
    if (!input_type) {
        return fail(std::move(input_type.error()));
    }
    if (hr = transform->SetInputType(0, input_type->get(), 0); FAILED(hr)) {
        return fail(windows_error(hr, "NV12 입력 형식을 인코더가 받지 않았습니다"));
    }

    {
        // Tuning only: a transform without these properties still encodes.
        ComPtr<ICodecAPI> codec;
        if (SUCCEEDED(parts.transform.query(IID_ICodecAPI, codec)) && codec) {
            static_cast<void>(set_low_latency(codec.get()));
            static_cast<void>(set_codec_u32(codec.get(), AV_ENC_MPV_GOP_SIZE, GOP_SIZE));
            static_cast<void>(
                set_codec_u32(codec.get(), AV_ENC_COMMON_RATE_CONTROL_MODE, RATE_CONTROL_CBR));
            static_cast<void>(
                set_codec_u32(codec.get(), AV_ENC_COMMON_MEAN_BIT_RATE, TARGET_BITRATE));
        }
    }

    MFT_OUTPUT_STREAM_INFO info{};
    if (hr = transform->GetOutputStreamInfo(0, &info); FAILED(hr)) {
        return fail(windows_error(hr, "출력 스트림 정보를 읽지 못했습니다"));
    }
    // Read after both types are set, since the size can depend on them. A reported size of 0
    // becomes 1, so take_output does not ask for an empty buffer.
    parts.output_size = info.cbSize == 0 ? 1 : info.cbSize;
    parts.provides_samples = (info.dwFlags & PROVIDES_SAMPLES) != 0;

    if (async) {
        // The events come from the transform itself through a second interface. Without it an
        // asynchronous transform cannot be driven, so unlike the tuning above this failure ends
        // the opening.
        hr = parts.transform.query(IID_IMFMediaEventGenerator, parts.events);
        if (SUCCEEDED(hr) && !parts.events) {
            hr = E_POINTER;
        }
        if (FAILED(hr)) {
            return fail(windows_error(hr, "이벤트 발생기 없음"));
        }
    }

    if (hr = transform->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0); FAILED(hr)) {
        return fail(windows_error(hr, "스트리밍 시작 실패"));
    }
    // An asynchronous transform sends its first input request only after this message. Without it
    // encode would wait out its limit and drop each picture.
    if (hr = transform->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0); FAILED(hr)) {
        return fail(windows_error(hr, "스트림 시작 실패"));
    }

    std::string name = std::move(activated->name);
    return HardwareEncoder::Opened{std::make_unique<MfHardwareEncoder>(std::move(parts)),
                                   std::move(name)};
}

}  // namespace mf

Result<HardwareEncoder::Opened> HardwareEncoder::open(std::uint32_t enc_w, std::uint32_t enc_h) {
    return mf::open_with(&mf::enumerate_hardware_h264, enc_w, enc_h);
}

}  // namespace helper::encoder

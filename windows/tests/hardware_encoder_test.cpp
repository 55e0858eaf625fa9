/*
 * Tests the Media Foundation H264 encoder without real hardware. list_of wraps scripted activation
 * objects in an enumerator, mf::open_with picks and configures one, and the test then feeds RGBA
 * pictures to the encoder it returns. The scripted transform records calls, samples and codec
 * values, and can be told to fail at a named call. These scripted objects live on the stack and
 * hold one reference of their own, so a count of 1 means that everything taken was given back.
 * They are declared before the opened encoder, so it is destroyed first, while they still exist.
 */
#include <codecapi.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/win/hresult_text.h"
#include "encoder/color_convert.h"
#include "encoder/hardware/hardware_encoder.h"
#include "encoder/hardware/mf_hardware_encoder.h"
#include "scripted_mf.h"

namespace {

namespace mf = helper::encoder::mf;
using helper::encoder::HardwareEncoder;
using wintest::ScriptedActivate;
using wintest::ScriptedTransform;

// MFTEnumEx's way of handing over: a CoTaskMemAlloc array with a reference per entry.
mf::Enumerator list_of(std::vector<IMFActivate*> entries, HRESULT result = S_OK) {
    // The list is captured by value, but its entries are plain pointers, so the activation objects
    // must outlive each use of the enumerator.
    return [entries, result](IMFActivate*** out, UINT32* count) {
        // On failure neither output is written, so the code under test must check the result
        // before it reads the array or the count.
        if (FAILED(result)) {
            return result;
        }
        auto** array =
            static_cast<IMFActivate**>(CoTaskMemAlloc(sizeof(IMFActivate*) * entries.size()));
        for (std::size_t i = 0; i < entries.size(); ++i) {
            array[i] = entries[i];
            // Null entries stay in the array and in the count, which lets a test check that the
            // opener skips them.
            if (array[i] != nullptr) {
                array[i]->AddRef();
            }
        }
        *out = array;
        *count = static_cast<UINT32>(entries.size());
        return S_OK;
    };
}

// Uses the real system enumeration, so it holds only where no hardware encoder is registered. The
// chain has a single entry: an empty list is reported without an underlying cause.
TEST(HardwareEncoderOpen, WineHasNoHardwareH264Encoder) {
    auto opened = HardwareEncoder::open(640, 360);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().chain(),
              std::vector<std::string>{"이 PC 에는 하드웨어 H264 인코더가 없습니다"});
}

// Three ways to end up without an encoder, each with its own text: the enumeration fails and its
// code is appended, the list is empty, or the list has entries but none can be activated.
TEST(HardwareEncoderOpen, EnumerationFailuresAndEmptyLists) {
    auto failed = mf::open_with(list_of({}, E_OUTOFMEMORY), 64, 64);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().full_text(),
              "하드웨어 인코더 목록 조회 실패: Out of memory. (0x8007000E)");

    auto empty = mf::open_with(list_of({}), 64, 64);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().full_text(), "이 PC 에는 하드웨어 H264 인코더가 없습니다");

    ScriptedActivate broken(L"broken", nullptr);
    auto none = mf::open_with(list_of({nullptr, &broken}), 64, 64);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().chain(), std::vector<std::string>{"하드웨어 인코더를 열지 못했습니다"});
    // Back to its own single reference, so the one added by list_of is released even when no entry
    // could be opened.
    EXPECT_EQ(broken.references(), 1u);
}

// The null entry is skipped, the broken one is tried once and passed over, the good one is taken,
// and the entry after it is never activated.
TEST(HardwareEncoderOpen, FirstThatActivatesIsTakenWithItsName) {
    ScriptedTransform transform(false);
    ScriptedActivate broken(L"Broken Encoder", nullptr);
    ScriptedActivate good(L"Scripted H264 \uC778\uCF54\uB354", &transform);
    ScriptedActivate unused(L"Never Tried", &transform);
    {
        auto opened = mf::open_with(list_of({nullptr, &broken, &good, &unused}), 64, 32);
        ASSERT_TRUE(opened) << opened.error().full_text();
        EXPECT_EQ(opened->name, "Scripted H264 인코더");
        EXPECT_EQ(broken.activations, 1);
        EXPECT_EQ(good.activations, 1);
        EXPECT_EQ(unused.activations, 0);
        EXPECT_EQ(good.references(), 1u);  // the list is released once the choice is made
    }
    EXPECT_EQ(transform.references(), 1u);  // the encoder gave its reference back

    // An encoder without a readable name is still usable; it opens under a fixed fallback name.
    ScriptedActivate nameless(nullptr, &transform);
    auto opened = mf::open_with(list_of({&nameless}), 64, 32);
    ASSERT_TRUE(opened) << opened.error().full_text();
    EXPECT_EQ(opened->name, "알 수 없는 인코더");
}

// A missing attribute records a test failure but returns 0 instead of stopping, so the remaining
// attributes are still checked. The two getters after this one work the same way.
UINT32 u32(IMFMediaType* type, REFGUID key) {
    UINT32 value = 0;
    EXPECT_TRUE(SUCCEEDED(type->GetUINT32(key, &value)));
    return value;
}
UINT64 u64(IMFMediaType* type, REFGUID key) {
    UINT64 value = 0;
    EXPECT_TRUE(SUCCEEDED(type->GetUINT64(key, &value)));
    return value;
}
GUID guid(IMFMediaType* type, REFGUID key) {
    GUID value{};
    EXPECT_TRUE(SUCCEEDED(type->GetGUID(key, &value)));
    return value;
}
// Comparing the number of attributes catches extra ones, which looking up known keys would miss.
UINT32 count(IMFMediaType* type) {
    UINT32 items = 0;
    type->GetCount(&items);
    return items;
}

TEST(HardwareEncoderOpen, ConfiguresTheTransformInOrder) {
    ScriptedTransform transform(false);
    ScriptedActivate activate(L"scripted", &transform);
    auto opened = mf::open_with(list_of({&activate}), 1280, 720);
    ASSERT_TRUE(opened) << opened.error().full_text();

    // The whole call list is compared, so a step that is added, dropped or moved fails the test.
    // The device manager comes first, the output type is set before the input type, and streaming
    // starts only after the stream information has been read.
    const std::vector<std::string> expected_calls{
        "ProcessMessage " + std::to_string(MFT_MESSAGE_SET_D3D_MANAGER),
        "SetOutputType",
        "SetInputType",
        "GetOutputStreamInfo",
        "ProcessMessage " + std::to_string(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING),
        "ProcessMessage " + std::to_string(MFT_MESSAGE_NOTIFY_START_OF_STREAM),
    };
    EXPECT_EQ(transform.calls, expected_calls);
    // The message must carry an actual manager pointer; a zero would tell the transform to work
    // without a device.
    EXPECT_NE(transform.d3d_manager, 0u);

    IMFMediaType* out = transform.output_type.get();
    ASSERT_NE(out, nullptr);
    // Eight is exactly the number of attributes read below.
    EXPECT_EQ(count(out), 8u);
    EXPECT_TRUE(IsEqualGUID(guid(out, MF_MT_MAJOR_TYPE), MFMediaType_Video));
    EXPECT_TRUE(IsEqualGUID(guid(out, MF_MT_SUBTYPE), MFVideoFormat_H264));
    EXPECT_EQ(u32(out, MF_MT_AVG_BITRATE), 8'000'000u);
    // Media Foundation packs two 32-bit values into one attribute: width in the upper half and
    // height in the lower. Frame rate and pixel aspect ratio are packed the same way as numerator
    // and denominator, so 15 over 1 is 15 frames per second.
    EXPECT_EQ(u64(out, MF_MT_FRAME_SIZE), (UINT64{1280} << 32) | 720);
    EXPECT_EQ(u64(out, MF_MT_FRAME_RATE), (UINT64{15} << 32) | 1);
    EXPECT_EQ(u64(out, MF_MT_PIXEL_ASPECT_RATIO), (UINT64{1} << 32) | 1);
    EXPECT_EQ(u32(out, MF_MT_INTERLACE_MODE), 2u);
    EXPECT_EQ(u32(out, MF_MT_MPEG2_PROFILE), 66u);

    IMFMediaType* in = transform.input_type.get();
    ASSERT_NE(in, nullptr);
    // Two more than the four read here, so an attribute added to the input type has to be counted
    // in as well.
    EXPECT_EQ(count(in), 6u);
    EXPECT_TRUE(IsEqualGUID(guid(in, MF_MT_SUBTYPE), MFVideoFormat_NV12));
    EXPECT_EQ(u64(in, MF_MT_FRAME_SIZE), (UINT64{1280} << 32) | 720);
    EXPECT_EQ(u64(in, MF_MT_FRAME_RATE), (UINT64{15} << 32) | 1);
    EXPECT_EQ(u32(in, MF_MT_INTERLACE_MODE), 2u);

    const GUID low_latency = {STATIC_CODECAPI_AVLowLatencyMode};
    const GUID gop = {STATIC_CODECAPI_AVEncMPVGOPSize};
    const GUID rate_control = {STATIC_CODECAPI_AVEncCommonRateControlMode};
    const GUID mean_bit_rate = {STATIC_CODECAPI_AVEncCommonMeanBitRate};
    // The scripted transform identifies codec settings by the first field of their GUID, both in
    // this order list and in the value map.
    EXPECT_EQ(transform.codec_order,
              (std::vector<std::uint32_t>{static_cast<std::uint32_t>(low_latency.Data1),
                                          static_cast<std::uint32_t>(gop.Data1),
                                          static_cast<std::uint32_t>(rate_control.Data1),
                                          static_cast<std::uint32_t>(mean_bit_rate.Data1)}));
    const VARIANT latency = transform.codec_values[low_latency.Data1];
    EXPECT_EQ(latency.vt, VT_BOOL);
    // VARIANT_TRUE is -1, not 1, so a plain 1 in the variant would fail here.
    EXPECT_EQ(latency.boolVal, VARIANT_TRUE);
    EXPECT_EQ(transform.codec_values[gop.Data1].vt, VT_UI4);
    // At 15 frames per second, a group of 15 pictures means one key frame per second.
    EXPECT_EQ(transform.codec_values[gop.Data1].ulVal, 15u);
    EXPECT_EQ(transform.codec_values[rate_control.Data1].ulVal, 0u);
    // Has to agree with the average bit rate in the output type above.
    EXPECT_EQ(transform.codec_values[mean_bit_rate.Data1].ulVal, 8'000'000u);
}

TEST(HardwareEncoderOpen, RejectedOutputTypeReleasesEverything) {
    ScriptedTransform transform(false);
    transform.set_output_type_result = MF_E_INVALIDMEDIATYPE;
    ScriptedActivate activate(L"scripted", &transform);
    auto opened = mf::open_with(list_of({&activate}), 64, 64);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().full_text(),
              "H264 출력 형식을 인코더가 받지 않았습니다: MF_E_INVALIDMEDIATYPE (0xC00D36B4)");
    // The failure comes after activation, so both the transform and its activation object have to
    // be released on the way out.
    EXPECT_EQ(transform.references(), 1u);
    EXPECT_EQ(activate.references(), 1u);
}

TEST(HardwareEncoderOpen, EachFailingStepNamesItselfAndReleasesEverything) {
    const HRESULT unexpected = MF_E_UNEXPECTED;
    const std::string cause = " MF_E_UNEXPECTED (0xC00D36BB)";
    const std::string message = "ProcessMessage ";
    struct Case {
        std::string call;
        std::string text;
    };
    const Case cases[] = {
        {message + std::to_string(MFT_MESSAGE_SET_D3D_MANAGER),
         "인코더에 GPU 장치를 물리지 못했습니다:" + cause},
        {"SetInputType", "NV12 입력 형식을 인코더가 받지 않았습니다:" + cause},
        {"GetOutputStreamInfo", "출력 스트림 정보를 읽지 못했습니다:" + cause},
        {message + std::to_string(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING),
         "스트리밍 시작 실패:" + cause},
        {message + std::to_string(MFT_MESSAGE_NOTIFY_START_OF_STREAM), "스트림 시작 실패:" + cause},
    };
    for (const auto& c : cases) {
        ScriptedTransform transform(false);
        // The key is spelled just like the entry in the recorded calls, so the same string
        // triggers the failure and is compared with the last call.
        transform.failures[c.call] = unexpected;
        ScriptedActivate activate(L"scripted", &transform);
        auto opened = mf::open_with(list_of({&activate}), 64, 64);
        ASSERT_FALSE(opened) << c.call;
        EXPECT_EQ(opened.error().full_text(), c.text);
        // This also rules out any clean-up message to the transform once a step has failed.
        EXPECT_EQ(transform.calls.back(), c.call);  // nothing after the failed step
        EXPECT_EQ(transform.references(), 1u) << c.call;
        EXPECT_EQ(activate.references(), 1u) << c.call;
    }

    // An asynchronous transform must hand out its event generator.
    ScriptedTransform silent(true);
    silent.has_event_generator = false;
    ScriptedActivate activate(L"silent", &silent);
    auto opened = mf::open_with(list_of({&activate}), 64, 64);
    ASSERT_FALSE(opened);
    EXPECT_EQ(
        opened.error().chain(),
        (std::vector<std::string>{"이벤트 발생기 없음", helper::win::hresult_text(E_NOINTERFACE)}));
    EXPECT_EQ(silent.references(), 1u);
}

TEST(HardwareEncoderOpen, AsyncFlagOtherThanOneIsSynchronous) {
    ScriptedTransform transform(false);
    // Only the value 1 marks a transform as asynchronous. With 2 the encoder must not write the
    // unlock attribute, and encode must work without any request for input.
    transform.attributes->SetUINT32(MF_TRANSFORM_ASYNC, 2);
    ScriptedActivate activate(L"scripted", &transform);
    auto opened = mf::open_with(list_of({&activate}), 2, 2);
    ASSERT_TRUE(opened) << opened.error().full_text();
    UINT32 unlocked = 0;
    EXPECT_FALSE(SUCCEEDED(transform.attributes->GetUINT32(MF_TRANSFORM_ASYNC_UNLOCK, &unlocked)));
    auto bytes = opened->encoder->encode(std::vector<std::uint8_t>(2 * 2 * 4, 0));
    ASSERT_TRUE(bytes) << bytes.error().full_text();
    EXPECT_EQ(*bytes, (std::vector<std::uint8_t>{0, 0, 0, 1, 0x65}));
}

std::vector<std::uint8_t> solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g,
                                std::uint8_t b) {
    // Makes an opaque picture of a single colour in RGBA order, four bytes per pixel with no row
    // padding.
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * h * 4);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = r, rgba[i + 1] = g, rgba[i + 2] = b, rgba[i + 3] = 255;
    }
    return rgba;
}

TEST(HardwareEncoderSync, EverySampleSubmittedWithItsTimeAndAllOutputCollected) {
    // Runs once with the caller supplying the output sample and once with the transform supplying
    // its own; the result must be the same.
    for (bool provides : {false, true}) {
        ScriptedTransform transform(false);
        transform.provides_samples = provides;
        // Two outputs for one input: encode has to keep collecting until nothing is left and join
        // the pieces in order.
        transform.outputs_per_input = {{0, 0, 0, 1, 0x67}, {0, 0, 0, 1, 0x65, 0x88}};
        ScriptedActivate activate(L"scripted", &transform);
        auto opened = mf::open_with(list_of({&activate}), 4, 2);
        ASSERT_TRUE(opened) << opened.error().full_text();
        auto& encoder = *opened->encoder;

        const auto red = solid(4, 2, 255, 0, 0);
        for (int i = 0; i < 10; ++i) {
            auto bytes = encoder.encode(red);
            ASSERT_TRUE(bytes) << bytes.error().full_text();
            EXPECT_EQ(*bytes,
                      (std::vector<std::uint8_t>{0, 0, 0, 1, 0x67, 0, 0, 0, 1, 0x65, 0x88}));
        }
        ASSERT_EQ(transform.samples.size(), 10u);
        EXPECT_EQ(transform.samples[0].time, 0);
        // Times count in units of 100 ns. One frame at 15 per second is 10,000,000 / 15 = 666,666
        // after truncation, so the tenth sample starts at 9 * 666,666 = 5,999,994.
        EXPECT_EQ(transform.samples[9].time, 5'999'994);
        for (const auto& sample : transform.samples) {
            EXPECT_EQ(sample.duration, 666'666);
        }
        // Red: Y 82 on all 8 pixels, then one U V pair per 2 x 2 block.
        EXPECT_EQ(transform.samples[0].bytes,
                  (std::vector<std::uint8_t>{82, 82, 82, 82, 82, 82, 82, 82, 90, 240, 90, 240}));

        // A picture shorter than the encode size is not submitted.
        auto short_picture = encoder.encode(std::vector<std::uint8_t>(4 * 2 * 4 - 1, 0));
        ASSERT_TRUE(short_picture);
        EXPECT_TRUE(short_picture->empty());
        EXPECT_EQ(transform.samples.size(), 10u);
    }
}

TEST(HardwareEncoderSync, BlackIsY16AndNeutralChroma) {
    ScriptedTransform transform(false);
    ScriptedActivate activate(L"scripted", &transform);
    auto opened = mf::open_with(list_of({&activate}), 2, 2);
    ASSERT_TRUE(opened) << opened.error().full_text();
    ASSERT_TRUE(opened->encoder->encode(solid(2, 2, 0, 0, 0)));
    ASSERT_EQ(transform.samples.size(), 1u);
    // Four luma bytes for the 2 by 2 pixels, then one U V pair for the block: 6 bytes in all.
    EXPECT_EQ(transform.samples[0].bytes, (std::vector<std::uint8_t>{16, 16, 16, 16, 128, 128}));
}

TEST(HardwareEncoderSync, WidePictureConvertsAsTheScalarPath) {
    // Wide enough for the vector path of this build; the scalar path is the reference.
    constexpr std::uint32_t W = 200, H = 6;
    std::vector<std::uint8_t> rgba(W * H * 4);
    for (std::size_t i = 0; i < rgba.size(); ++i) {
        // The i / 7 term keeps the pattern from repeating every 256 bytes, so a value taken from
        // the wrong place is likely to show. For i = 10 it gives 370 + 1 = 371, stored as 115.
        rgba[i] = static_cast<std::uint8_t>((i * 37 + i / 7) & 0xFF);
    }
    // NV12 takes one and a half bytes per pixel: 200 * 6 * 3 / 2 = 1800.
    std::vector<std::uint8_t> expected(W * H * 3 / 2);
    helper::encoder::rgba_to_nv12(rgba, W, H, expected, false);

    ScriptedTransform transform(false);
    ScriptedActivate activate(L"scripted", &transform);
    auto opened = mf::open_with(list_of({&activate}), W, H);
    ASSERT_TRUE(opened) << opened.error().full_text();
    ASSERT_TRUE(opened->encoder->encode(rgba));
    ASSERT_EQ(transform.samples.size(), 1u);
    EXPECT_EQ(transform.samples[0].bytes, expected);
}

TEST(HardwareEncoderSync, KeyframeRequestGoesThroughTheCodecApi) {
    ScriptedTransform transform(false);
    ScriptedActivate activate(L"scripted", &transform);
    auto opened = mf::open_with(list_of({&activate}), 2, 2);
    ASSERT_TRUE(opened) << opened.error().full_text();
    const GUID force = {STATIC_CODECAPI_AVEncVideoForceKeyFrame};
    // Opening must not force a key frame by itself; the setting appears only after the request.
    EXPECT_EQ(transform.codec_values.count(force.Data1), 0u);
    opened->encoder->request_keyframe();
    ASSERT_EQ(transform.codec_values.count(force.Data1), 1u);
    EXPECT_EQ(transform.codec_values[force.Data1].vt, VT_UI4);
    EXPECT_EQ(transform.codec_values[force.Data1].ulVal, 1u);

    // Without ICodecAPI nothing is set and nothing fails.
    ScriptedTransform plain(false);
    plain.has_codec_api = false;
    ScriptedActivate plain_activate(L"plain", &plain);
    auto plain_opened = mf::open_with(list_of({&plain_activate}), 2, 2);
    ASSERT_TRUE(plain_opened) << plain_opened.error().full_text();
    plain_opened->encoder->request_keyframe();
    EXPECT_TRUE(plain.codec_values.empty());
}

TEST(HardwareEncoderAsync, UnlocksAndFeedsOnlyWhenAsked) {
    ScriptedTransform transform(true);
    transform.outputs_per_input = {{0, 0, 0, 1, 0x65}};
    ScriptedActivate activate(L"async", &transform);
    auto opened = mf::open_with(list_of({&activate}), 2, 2);
    ASSERT_TRUE(opened) << opened.error().full_text();
    UINT32 unlocked = 0;
    // An asynchronous transform refuses work until its client sets the unlock attribute, so
    // opening has to do it.
    ASSERT_TRUE(SUCCEEDED(transform.attributes->GetUINT32(MF_TRANSFORM_ASYNC_UNLOCK, &unlocked)));
    EXPECT_EQ(unlocked, 1u);
    auto& encoder = *opened->encoder;
    const auto black = solid(2, 2, 0, 0, 0);

    // Not asked for input: the picture waits 300 ms, then is dropped without error.
    const auto start = std::chrono::steady_clock::now();
    auto dropped = encoder.encode(black);
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(dropped) << dropped.error().full_text();
    EXPECT_TRUE(dropped->empty());
    EXPECT_TRUE(transform.samples.empty());
    // The lower limit is slightly below 300 ms to allow for timer rounding; the upper one leaves
    // room for a busy machine.
    EXPECT_GE(waited, std::chrono::milliseconds(290));
    EXPECT_LT(waited, std::chrono::milliseconds(1500));

    // Two requests: two pictures go in, each one's output comes back in the same call; the
    // sample clock starts at 0 since the dropped picture was never submitted.
    transform.ask_for_input();
    transform.ask_for_input();
    for (int i = 0; i < 2; ++i) {
        auto bytes = encoder.encode(black);
        ASSERT_TRUE(bytes) << bytes.error().full_text();
        EXPECT_EQ(*bytes, (std::vector<std::uint8_t>{0, 0, 0, 1, 0x65}));
    }
    ASSERT_EQ(transform.samples.size(), 2u);
    EXPECT_EQ(transform.samples[0].time, 0);
    EXPECT_EQ(transform.samples[1].time, 666'666);
}

TEST(HardwareEncoderSync, RejectedInputIsAnError) {
    ScriptedTransform transform(false);
    // The synchronous encoder has to report a refused picture as an error, unlike a picture that
    // is too short, which gives an empty success.
    transform.failures["ProcessInput"] = MF_E_NOTACCEPTING;
    ScriptedActivate activate(L"scripted", &transform);
    auto opened = mf::open_with(list_of({&activate}), 2, 2);
    ASSERT_TRUE(opened) << opened.error().full_text();
    auto bytes = opened->encoder->encode(solid(2, 2, 0, 0, 0));
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().full_text(), "입력 전달 실패: MF_E_NOTACCEPTING (0xC00D36B5)");
}

TEST(HardwareEncoderAsync, RejectedInputLeavesTheRequestPending) {
    ScriptedTransform transform(true);
    ScriptedActivate activate(L"async", &transform);
    auto opened = mf::open_with(list_of({&activate}), 2, 2);
    ASSERT_TRUE(opened) << opened.error().full_text();
    auto& encoder = *opened->encoder;
    const auto black = solid(2, 2, 0, 0, 0);

    transform.ask_for_input();
    transform.failures["ProcessInput"] = MF_E_NOTACCEPTING;
    auto rejected = encoder.encode(black);
    ASSERT_FALSE(rejected);
    EXPECT_EQ(rejected.error().full_text(), "입력 전달 실패: MF_E_NOTACCEPTING (0xC00D36B5)");

    // The one request is still open: the next picture goes in without a new one.
    transform.failures.clear();
    // Had the failed call used up the request, this one would wait its 300 ms and return empty,
    // and the sample count below would be 0.
    auto bytes = encoder.encode(black);
    ASSERT_TRUE(bytes) << bytes.error().full_text();
    EXPECT_EQ(transform.samples.size(), 1u);
    EXPECT_EQ(*bytes, (std::vector<std::uint8_t>{0, 0, 0, 1, 0x65}));
}

TEST(HardwareEncoderAsync, RequestArrivingDuringTheWaitIsAnswered) {
    ScriptedTransform transform(true);
    ScriptedActivate activate(L"async", &transform);
    auto opened = mf::open_with(list_of({&activate}), 2, 2);
    ASSERT_TRUE(opened) << opened.error().full_text();
    // encode blocks this thread, so the request has to come from another one. It arrives after
    // about 60 ms, well within the 300 ms wait.
    std::thread late([&] {
        Sleep(60);
        transform.ask_for_input();
    });
    auto bytes = opened->encoder->encode(solid(2, 2, 10, 20, 30));
    // Joined before the assertion, because a failing ASSERT returns from the test, and destroying
    // a thread that is still joinable ends the whole program.
    late.join();
    ASSERT_TRUE(bytes) << bytes.error().full_text();
    EXPECT_EQ(transform.samples.size(), 1u);
}

}  // namespace

#include "encoder/software_encoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "encoder/hardware/hardware_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace helper::encoder {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A picture that changes from frame to frame: a gradient with a moving bright bar.
Bytes picture(std::uint32_t w, std::uint32_t h, int frame) {
    // The bar is 8 pixels wide, repeats every 64 and moves 8 pixels to the left per frame: it
    // covers x 0 to 7 in frame 0 and 56 to 63 in frame 1. The gradients wrap at 256 because the
    // coordinates are cut to a byte.
    Bytes rgba(std::size_t{w} * h * 4);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = &rgba[(std::size_t{y} * w + x) * 4];
            const bool bar = (x + 8 * static_cast<std::uint32_t>(frame)) % 64 < 8;
            p[0] = static_cast<std::uint8_t>(x);
            p[1] = static_cast<std::uint8_t>(y);
            p[2] = bar ? 255 : 40;
            p[3] = 255;
        }
    }
    return rgba;
}

struct Nal {
    int type;
    std::size_t start_code_length;
};

// Splits Annex-B bytes at their start codes; bytes before the first start code are reported
// as a NAL unit of type -1 so that a missing start code shows up.
std::vector<Nal> nal_units(const Bytes& b) {
    std::vector<Nal> units;
    std::size_t i = 0;
    // Gives the length of the start code at a position, or 0. For 00 00 00 01 the first test fails
    // on the third byte and the second gives 4, so the scan recognises the long form at its first
    // zero and does not count its last three bytes as another start code.
    auto start_code_at = [&](std::size_t at) -> std::size_t {
        if (at + 3 <= b.size() && b[at] == 0 && b[at + 1] == 0 && b[at + 2] == 1) {
            return 3;
        }
        if (at + 4 <= b.size() && b[at] == 0 && b[at + 1] == 0 && b[at + 2] == 0 &&
            b[at + 3] == 1) {
            return 4;
        }
        return 0;
    };
    // An empty buffer also lands here and gives one unit of type -1.
    if (start_code_at(0) == 0) {
        units.push_back({-1, 0});
    }
    while (i < b.size()) {
        const std::size_t sc = start_code_at(i);
        // A start code with no byte after it has no header to read, so it is not counted as a
        // unit.
        if (sc != 0 && i + sc < b.size()) {
            // The low five bits of the header byte are the type: 0x67 gives 7.
            units.push_back({b[i + sc] & 0x1F, sc});
            i += sc;
        } else {
            ++i;
        }
    }
    return units;
}

std::vector<int> types(const Bytes& b) {
    std::vector<int> t;
    for (const Nal& n : nal_units(b)) {
        t.push_back(n.type);
    }
    return t;
}

// Type 5 is a slice of an IDR picture.
bool has_idr(const Bytes& b) {
    for (const Nal& n : nal_units(b)) {
        if (n.type == 5) {
            return true;
        }
    }
    return false;
}

std::unique_ptr<SoftwareEncoder> make(std::uint32_t w, std::uint32_t h) {
    auto created = SoftwareEncoder::create(w, h);
    EXPECT_TRUE(created.has_value());
    return std::move(*created);
}

TEST(SoftwareEncoder, FirstOutputHoldsParameterSetsAndIdrEachWithStartCode) {
    auto encoder = make(320, 240);
    auto out = encoder->encode(picture(320, 240, 0));
    ASSERT_TRUE(out.has_value()) << out.error().full_text();
    const std::vector<Nal> units = nal_units(*out);
    ASSERT_FALSE(units.empty());
    EXPECT_NE(units.front().type, -1) << "bytes before the first start code";
    // 7 is the sequence parameter set, 8 the picture parameter set and 5 the IDR slice. A single 5
    // also shows that the picture is coded as one slice.
    EXPECT_EQ(types(*out), (std::vector<int>{7, 8, 5}));
}

TEST(SoftwareEncoder, ShortPictureGivesNoBytesAndDoesNotInitialise) {
    auto encoder = make(64, 32);
    Bytes rgba = picture(64, 32, 0);
    // One byte less than the 8192 that 64x32 needs. Putting it back later makes the same buffer
    // acceptable to the same encoder.
    rgba.pop_back();
    auto out = encoder->encode(rgba);
    ASSERT_TRUE(out.has_value());
    EXPECT_TRUE(out->empty());
    EXPECT_FALSE(encoder->initialised());
    rgba.push_back(255);
    ASSERT_TRUE(encoder->encode(rgba).has_value());
    EXPECT_TRUE(encoder->initialised());
}

// The grabber's own B, G, R, X pixels of `rgba`, rows `padding` junk bytes longer.
Bytes as_bgrx(const Bytes& rgba, std::uint32_t w, std::uint32_t h, std::size_t padding) {
    const std::size_t stride = std::size_t{w} * 4 + padding;
    Bytes bgrx(stride * h, 0x5A);
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            const std::uint8_t* in = &rgba[(y * w + x) * 4];
            std::uint8_t* out = &bgrx[y * stride + 4 * x];
            out[0] = in[2], out[1] = in[1], out[2] = in[0], out[3] = 0x33;
        }
    }
    return bgrx;
}

TEST(SoftwareEncoder, GrabbedPixelsEncodeToTheBytesOfTheirRgbaPicture) {
    constexpr std::uint32_t w = 96, h = 64;
    constexpr std::size_t padding = 12;
    auto from_rgba = make(w, h);
    auto from_bgrx = make(w, h);
    for (int frame = 0; frame < 4; ++frame) {
        const Bytes rgba = picture(w, h, frame);
        auto expected = from_rgba->encode(rgba);
        auto actual = from_bgrx->encode_bgrx(as_bgrx(rgba, w, h, padding), w * 4 + padding);
        ASSERT_TRUE(expected.has_value() && actual.has_value());
        if (frame == 0) {
            ASSERT_FALSE(expected->empty());
        }
        EXPECT_EQ(*actual, *expected) << "frame " << frame;
    }
}

TEST(SoftwareEncoder, ShortOrNarrowGrabbedPixelsGiveNoBytesAndDoNotInitialise) {
    constexpr std::uint32_t w = 64, h = 32;
    auto encoder = make(w, h);
    // The last row needs only width x 4 bytes, not a whole stride.
    Bytes bgrx = as_bgrx(picture(w, h, 0), w, h, 8);
    bgrx.resize(bgrx.size() - 8 - 1);
    auto short_picture = encoder->encode_bgrx(bgrx, w * 4 + 8);
    ASSERT_TRUE(short_picture.has_value());
    EXPECT_TRUE(short_picture->empty());
    auto narrow = encoder->encode_bgrx(as_bgrx(picture(w, h, 0), w, h, 0), w * 4 - 4);
    ASSERT_TRUE(narrow.has_value());
    EXPECT_TRUE(narrow->empty());
    EXPECT_FALSE(encoder->initialised());
    bgrx.push_back(0);
    auto out = encoder->encode_bgrx(bgrx, w * 4 + 8);
    ASSERT_TRUE(out.has_value());
    EXPECT_FALSE(out->empty());
    EXPECT_TRUE(encoder->initialised());
}

// The cases after the test take each limit in turn: 2560x2880 breaks the shorter side, 3842x1000
// the longer one, and 1440x2560 shows that a portrait picture passes.
struct LimitCase {
    std::uint32_t w, h;
    bool passes;
};

class SizeLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(SizeLimit, IsCheckedOnEveryPictureUntilInitialised) {
    const auto [w, h, passes] = GetParam();
    auto encoder = make(w, h);
    const Bytes rgba(std::size_t{w} * h * 4, 128);
    // The second attempt shows that a refused size is refused again instead of slipping past the
    // check, and that an accepted one keeps giving bytes.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto out = encoder->encode(rgba);
        if (passes) {
            ASSERT_TRUE(out.has_value()) << out.error().full_text();
            EXPECT_FALSE(out->empty());
        } else {
            ASSERT_FALSE(out.has_value());
            EXPECT_EQ(out.error().outermost(), ENCODE_FAILED);
            EXPECT_FALSE(encoder->initialised());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(, SizeLimit,
                         ::testing::Values(LimitCase{2560, 2880, false},
                                           LimitCase{3842, 1000, false},
                                           LimitCase{2560, 1440, true},
                                           LimitCase{1440, 2560, true}));

// The five pictures stay inside the first period of 15, so an IDR after the first picture can come
// only from the requests. Two requests in a row must be used up by one picture, leaving the next
// one an ordinary, non-empty frame.
TEST(SoftwareEncoder, KeyframeRequestsGiveOneIdr) {
    auto encoder = make(160, 96);
    for (int f = 0; f < 3; ++f) {
        auto out = encoder->encode(picture(160, 96, f));
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(has_idr(*out), f == 0) << f;
    }
    encoder->request_keyframe();
    encoder->request_keyframe();
    auto keyframe = encoder->encode(picture(160, 96, 3));
    auto next = encoder->encode(picture(160, 96, 4));
    ASSERT_TRUE(keyframe.has_value() && next.has_value());
    EXPECT_TRUE(has_idr(*keyframe));
    EXPECT_FALSE(next->empty());
    EXPECT_FALSE(has_idr(*next));
}

TEST(SoftwareEncoder, StartsAKeyframePeriodEveryFifteenPictures) {
    auto encoder = make(160, 96);
    std::vector<int> idr;
    // 31 pictures, numbered 0 to 30, are just enough to reach the start of the third period.
    for (int f = 0; f < 31; ++f) {
        auto out = encoder->encode(picture(160, 96, f));
        ASSERT_TRUE(out.has_value());
        if (has_idr(*out)) {
            idr.push_back(f);
        }
    }
    EXPECT_EQ(idr, (std::vector<int>{0, 15, 30}));
}

// Width and height are those of the last frame received.
struct Decoded {
    int frames = 0;
    int width = 0;
    int height = 0;
};

// Sends each buffer as one packet and collects frames after every send, then flushes. Setup
// problems are recorded as test failures and give the empty result.
Decoded decode(const std::vector<Bytes>& frames) {
    Decoded result;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (codec == nullptr) {
        ADD_FAILURE() << "no H.264 decoder";
        return result;
    }
    // The libavcodec free functions take the address of a pointer, so small lambdas adapt them to
    // unique_ptr.
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> ctx(
        avcodec_alloc_context3(codec), [](AVCodecContext* c) { avcodec_free_context(&c); });
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(),
                                                          [](AVPacket* p) { av_packet_free(&p); });
    std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(),
                                                       [](AVFrame* f) { av_frame_free(&f); });
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) {
        ADD_FAILURE() << "cannot open the decoder";
        return result;
    }
    // Stops at the first non-zero code, which is how the decoder says that it needs more input or
    // has reached the end.
    auto drain = [&] {
        while (avcodec_receive_frame(ctx.get(), frame.get()) == 0) {
            ++result.frames;
            result.width = frame->width;
            result.height = frame->height;
        }
    };
    for (const Bytes& bytes : frames) {
        // libavcodec may read past the end of the data, so it requires zeroed padding there. The
        // packet size leaves the padding out.
        Bytes padded = bytes;
        padded.resize(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        packet->data = padded.data();
        packet->size = static_cast<int>(bytes.size());
        EXPECT_EQ(avcodec_send_packet(ctx.get(), packet.get()), 0);
        drain();
    }
    // A null packet starts the flush. Without it, frames the decoder still holds back would be
    // missing from the count.
    avcodec_send_packet(ctx.get(), nullptr);
    drain();
    return result;
}

TEST(SoftwareEncoder, StreamDecodesAtTheEncodeSize) {
    // Neither side is a multiple of 16. H.264 codes whole 16x16 blocks, here 1376x768, so the
    // decoded size matches only if the stream carries the right cropping.
    constexpr std::uint32_t w = 1364, h = 766;
    auto encoder = make(w, h);
    std::vector<Bytes> frames;
    for (int f = 0; f < 20; ++f) {
        auto out = encoder->encode(picture(w, h, f));
        ASSERT_TRUE(out.has_value());
        // A picture skipped by rate control has no bytes and nothing to decode. The check after
        // the loop allows at most 5 of the 20 to be missing.
        if (!out->empty()) {
            frames.push_back(std::move(*out));
        }
    }
    ASSERT_GE(frames.size(), 15u);
    const Decoded decoded = decode(frames);
    EXPECT_EQ(decoded.frames, static_cast<int>(frames.size()));
    EXPECT_EQ(decoded.width, static_cast<int>(w));
    EXPECT_EQ(decoded.height, static_cast<int>(h));
}

// Comparing the full text also shows that no context was added around the message.
TEST(HardwareEncoder, OpenReportsThatThereIsNoHardwareEncoder) {
    auto opened = HardwareEncoder::open(1920, 1080);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().full_text(), HARDWARE_ENCODER_MISSING);
}

}  // namespace
}  // namespace helper::encoder

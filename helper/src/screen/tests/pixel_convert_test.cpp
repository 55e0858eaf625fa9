/*
 * Checks bgrx_to_rgba against a byte-by-byte expectation written out in the test. The
 * parameterized test runs it over widths and strides that reach the vector steps and the scalar
 * tail, with AVX2 allowed or held off. The other two tests fix one known colour and cover a
 * destination that is the source itself.
 */
#include "screen/pixel_convert.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace helper::screen {
namespace {

struct ConvertCase {
    std::size_t width, height, stride;
    bool avx2 = true;  // where the processor has it
};

class BgrxToRgba : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(BgrxToRgba, SwapsRedAndBlueAndSetsAlphaOnEveryRow) {
    const auto [w, h, stride, avx2] = GetParam();
    std::vector<std::uint8_t> src(stride * h);
    for (std::size_t i = 0; i < src.size(); ++i) {
        // 31 is odd, so the bytes repeat only after 256 steps and a swapped or shifted byte shows
        // up. The first pixel is 7, 38, 69, 100 and must come out as 69, 38, 7, 255.
        src[i] = static_cast<std::uint8_t>(i * 31 + 7);
    }
    std::vector<std::uint8_t> dst(w * h * 4, 0);
    bgrx_to_rgba(src.data(), stride, dst.data(), w, h, avx2);
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            // Source rows advance by stride but destination rows by w * 4, so padding must be
            // skipped: width 7 with stride 32 leaves 4 unused bytes per row.
            const std::uint8_t* in = &src[y * stride + 4 * x];
            const std::uint8_t* out = &dst[(y * w + x) * 4];
            ASSERT_EQ(out[0], in[2]);
            ASSERT_EQ(out[1], in[1]);
            ASSERT_EQ(out[2], in[0]);
            ASSERT_EQ(out[3], 255);
        }
    }
}

// Widths around the four-pixel step; strides with row padding.
INSTANTIATE_TEST_SUITE_P(, BgrxToRgba,
                         ::testing::Values(ConvertCase{1, 1, 4}, ConvertCase{4, 2, 16},
                                           ConvertCase{7, 3, 32},
                                           ConvertCase{1365, 5, 1365 * 4 + 12},
                                           ConvertCase{9, 3, 40, false},
                                           ConvertCase{1365, 5, 1365 * 4 + 12, false}));

TEST(PixelConvert, PureBlueScreenPixelBecomesRgbaBlue) {
    // Blue comes first in memory, and the fourth byte is 0 so that the alpha of 255 must come from
    // the conversion.
    const std::uint8_t blue[4] = {255, 0, 0, 0};
    std::uint8_t out[4] = {};
    bgrx_to_rgba(blue, 4, out, 1, 1);
    EXPECT_EQ((std::vector<std::uint8_t>(out, out + 4)),
              (std::vector<std::uint8_t>{0, 0, 255, 255}));
}

}  // namespace
}  // namespace helper::screen

namespace helper::screen {
namespace {

TEST(PixelConvert, ConvertsInPlace) {
    for (const bool avx2 : {true, false}) {
        std::vector<std::uint8_t> pixels;
        for (int i = 0; i < 13; ++i) {  // a vector step and a tail
            pixels.insert(pixels.end(), {static_cast<std::uint8_t>(i), 100, 200, 0});
        }
        // In-place use needs a packed source, so the stride is 13 * 4 = 52 bytes. With AVX2 the 13
        // pixels split into 8 + 4 + 1, without it into three steps of 4 and a tail of 1.
        bgrx_to_rgba(pixels.data(), pixels.size(), pixels.data(), 13, 1, avx2);
        for (int i = 0; i < 13; ++i) {
            ASSERT_EQ((std::vector<int>{pixels[4 * i], pixels[4 * i + 1], pixels[4 * i + 2],
                                        pixels[4 * i + 3]}),
                      (std::vector<int>{200, 100, i, 255}))
                << i << (avx2 ? " avx2" : " sse2");
        }
    }
}

}  // namespace
}  // namespace helper::screen

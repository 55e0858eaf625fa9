#include "encoder/color_convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace helper::encoder {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    Bytes rgba(std::size_t{w} * h * 4);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = r;
        rgba[i + 1] = g;
        rgba[i + 2] = b;
        rgba[i + 3] = 255;
    }
    return rgba;
}

// Straightforward per-pixel forms of the two conversions: I420 (truncated luma and chroma,
// rounded block means) and NV12 (rounded luma and chroma, truncated block means).
Bytes reference(const Bytes& rgba, std::uint32_t w, std::uint32_t h, bool nv12) {
    // Width and height must be even, since chroma is computed from whole 2x2 blocks.
    Bytes out(std::size_t{w} * h * 3 / 2, 0);
    auto px = [&](std::uint32_t x, std::uint32_t y, int c) {
        return int{rgba[(y * w + x) * 4 + c]};
    };
    // Adding 128 before the shift by 8 rounds to nearest instead of down. For pure red the luma
    // sum is 66 * 255 = 16830: without the bias it gives 65 + 16 = 81, with it 66 + 16 = 82.
    const int bias = nv12 ? 128 : 0;
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const int luma = 66 * px(x, y, 0) + 129 * px(x, y, 1) + 25 * px(x, y, 2) + bias;
            out[y * w + x] = static_cast<std::uint8_t>((luma >> 8) + 16);
        }
    }
    const std::size_t luma_size = std::size_t{w} * h;
    for (std::uint32_t j = 0; j < h / 2; ++j) {
        for (std::uint32_t i = 0; i < w / 2; ++i) {
            int m[3];
            for (int c = 0; c < 3; ++c) {
                const int sum = px(2 * i, 2 * j, c) + px(2 * i + 1, 2 * j, c) +
                                px(2 * i, 2 * j + 1, c) + px(2 * i + 1, 2 * j + 1, c);
                // A block sum of 6 has the mean 1.5, which becomes 1 for NV12 and 2 for I420.
                m[c] = nv12 ? sum / 4 : (sum + 2) >> 2;
            }
            // The sum can be negative, and the shift then rounds towards minus infinity. The V sum
            // for pure blue in I420 is -18 * 255 = -4590, which shifts to -18 and gives 110.
            const int u =
                std::clamp(((112 * m[2] - 74 * m[1] - 38 * m[0] + bias) >> 8) + 128, 0, 255);
            const int v =
                std::clamp(((112 * m[0] - 94 * m[1] - 18 * m[2] + bias) >> 8) + 128, 0, 255);
            // NV12 interleaves U and V in rows of w bytes. I420 keeps two planes with rows of w /
            // 2 bytes, V starting a quarter of the luma size after U.
            if (nv12) {
                out[luma_size + j * w + 2 * i] = static_cast<std::uint8_t>(u);
                out[luma_size + j * w + 2 * i + 1] = static_cast<std::uint8_t>(v);
            } else {
                out[luma_size + j * (w / 2) + i] = static_cast<std::uint8_t>(u);
                out[luma_size + luma_size / 4 + j * (w / 2) + i] = static_cast<std::uint8_t>(v);
            }
        }
    }
    return out;
}

// The expected values are kept per format because rounding can move them by one, as for red with V
// 239 in I420 and 240 in NV12.
struct ColourCase {
    const char* name;
    std::uint8_t r, g, b;
    int i420_y, i420_u, i420_v;
    int nv12_y, nv12_u, nv12_v;
};

class ColourBlocks : public ::testing::TestWithParam<ColourCase> {};

TEST_P(ColourBlocks, ConvertToTheirYuvValues) {
    const ColourCase& c = GetParam();
    // 52 x 4: a 32-pixel step, a 16-pixel step and a tail.
    constexpr std::uint32_t w = 52, h = 4;
    const Bytes rgba = solid(w, h, c.r, c.g, c.b);
    // 7 is not an expected value in the cases below, so a byte the conversion leaves unwritten
    // fails the comparison.
    Bytes i420(w * h * 3 / 2, 7), nv12(w * h * 3 / 2, 7);
    rgba_to_i420(rgba, w, h, i420);
    rgba_to_nv12(rgba, w, h, nv12);
    for (std::size_t i = 0; i < w * h; ++i) {
        ASSERT_EQ(i420[i], c.i420_y) << i;
        ASSERT_EQ(nv12[i], c.nv12_y) << i;
    }
    for (std::size_t i = 0; i < w * h / 4; ++i) {
        ASSERT_EQ(i420[w * h + i], c.i420_u) << i;
        ASSERT_EQ(i420[w * h + w * h / 4 + i], c.i420_v) << i;
        ASSERT_EQ(nv12[w * h + 2 * i], c.nv12_u) << i;
        ASSERT_EQ(nv12[w * h + 2 * i + 1], c.nv12_v) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    , ColourBlocks,
    ::testing::Values(ColourCase{"black", 0, 0, 0, 16, 128, 128, 16, 128, 128},
                      ColourCase{"white", 255, 255, 255, 235, 128, 128, 235, 128, 128},
                      ColourCase{"red", 255, 0, 0, 81, 90, 239, 82, 90, 240},
                      ColourCase{"blue", 0, 0, 255, 40, 239, 110, 41, 240, 110}),
    [](const auto& test) { return std::string(test.param.name); });

// avx2 is passed on to the converters; false keeps them off that path even where the processor
// offers it.
struct Size {
    std::uint32_t w, h;
    bool avx2 = true;  // where the processor has it
};

class RandomPicture : public ::testing::TestWithParam<Size> {};

// The screen's own layout of the same picture: B, G, R, X with `padding` bytes after each row.
Bytes as_bgrx(const Bytes& rgba, std::uint32_t w, std::uint32_t h, std::size_t padding,
              std::mt19937& rng) {
    const std::size_t stride = std::size_t{w} * 4 + padding;
    Bytes bgrx(stride * h);
    for (auto& b : bgrx) {
        b = static_cast<std::uint8_t>(rng());  // X bytes and padding must not matter
    }
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            const std::uint8_t* from = &rgba[(y * w + x) * 4];
            std::uint8_t* to = &bgrx[y * stride + x * 4];
            to[0] = from[2];
            to[1] = from[1];
            to[2] = from[0];
        }
    }
    return bgrx;
}

TEST_P(RandomPicture, MatchesTheReferenceByteForByte) {
    const auto [w, h, avx2] = GetParam();
    std::mt19937 rng(w * 7919 + h);
    // A quarter of the bytes at 0 or 255, so that sums reach both ends of their range.
    Bytes rgba(std::size_t{w} * h * 4);
    for (auto& b : rgba) {
        const auto r = rng();
        b = r % 4 == 0 ? static_cast<std::uint8_t>(r & 8 ? 255 : 0)
                       : static_cast<std::uint8_t>(r >> 8);
    }
    const Bytes i420_expected = reference(rgba, w, h, false);
    const Bytes nv12_expected = reference(rgba, w, h, true);
    Bytes i420(std::size_t{w} * h * 3 / 2), nv12(std::size_t{w} * h * 3 / 2);
    rgba_to_i420(rgba, w, h, i420, avx2);
    rgba_to_nv12(rgba, w, h, nv12, avx2);
    EXPECT_EQ(i420, i420_expected);
    EXPECT_EQ(nv12, nv12_expected);

    const std::size_t padding = 12;
    const Bytes bgrx = as_bgrx(rgba, w, h, padding, rng);
    std::fill(i420.begin(), i420.end(), 7);
    std::fill(nv12.begin(), nv12.end(), 7);
    bgrx_to_i420(bgrx.data(), std::size_t{w} * 4 + padding, w, h, i420, avx2);
    bgrx_to_nv12(bgrx.data(), std::size_t{w} * 4 + padding, w, h, nv12, avx2);
    EXPECT_EQ(i420, i420_expected);
    EXPECT_EQ(nv12, nv12_expected);
}

INSTANTIATE_TEST_SUITE_P(, RandomPicture,
                         ::testing::Values(Size{2, 2}, Size{16, 2}, Size{18, 6}, Size{1364, 766},
                                           Size{2560, 16}, Size{50, 4}, Size{1920, 1080},
                                           Size{1364, 766, false}, Size{18, 6, false}));

}  // namespace
}  // namespace helper::encoder

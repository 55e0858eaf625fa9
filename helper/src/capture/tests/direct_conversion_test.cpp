// The unscaled screen goes from the grabber's B, G, R, X pixels straight into the encoders'
// YUV pictures, with the pointer painted on those pixels. These cases hold that path to the
// bytes of the way round it replaced: the grabber's RGBA copy, the pointer painted on that,
// then the RGBA conversion.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "capture/capture_loop.h"
#include "encoder/color_convert.h"
#include "screen/pixel_convert.h"

namespace helper::capture {
namespace {

using Bytes = std::vector<std::uint8_t>;

enum class Content { Random, Solid, Gradient };

struct DirectCase {
    const char* name;
    std::uint32_t w, h;
    std::size_t padding;  // bytes after each row of the grabbed picture (junk)
    Content content;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> pointer;  // top-left cell
    bool avx2 = true;                                                // where the processor has it
};

class DirectConversion : public ::testing::TestWithParam<DirectCase> {};

TEST_P(DirectConversion, GivesTheBytesOfTheRgbaRoute) {
    const DirectCase& c = GetParam();
    const std::size_t stride = std::size_t{c.w} * 4 + c.padding;
    std::mt19937 rng(c.w * 7919 + c.h * 31 + static_cast<unsigned>(c.padding));
    // Every byte starts as noise, so the fourth byte of each pixel and the row padding are
    // junk, as the platforms leave them.
    Bytes bgrx(stride * c.h);
    for (auto& b : bgrx) {
        b = static_cast<std::uint8_t>(rng());
    }
    for (std::size_t y = 0; y < c.h && c.content != Content::Random; ++y) {
        for (std::size_t x = 0; x < c.w; ++x) {
            std::uint8_t* p = &bgrx[y * stride + 4 * x];
            if (c.content == Content::Solid) {
                p[0] = 0, p[1] = 0, p[2] = 255;  // red
            } else {
                p[0] = static_cast<std::uint8_t>(x * 3), p[1] = static_cast<std::uint8_t>(y * 5);
                p[2] = static_cast<std::uint8_t>(255 - x);
            }
        }
    }

    // The former route: converted to packed RGBA by the grabber, then marked.
    Bytes rgba(std::size_t{c.w} * c.h * 4);
    screen::bgrx_to_rgba(bgrx.data(), stride, rgba.data(), c.w, c.h);
    if (c.pointer) {
        draw_pointer(rgba, std::size_t{c.w} * 4, c.w, c.h, c.pointer->first, c.pointer->second);
        draw_pointer(bgrx, stride, c.w, c.h, c.pointer->first, c.pointer->second);
    }
    const std::size_t yuv_size = std::size_t{c.w} * c.h * 3 / 2;
    Bytes i420_expected(yuv_size), nv12_expected(yuv_size);
    encoder::rgba_to_i420(rgba, c.w, c.h, i420_expected, c.avx2);
    encoder::rgba_to_nv12(rgba, c.w, c.h, nv12_expected, c.avx2);

    // Filled with a value the conversion must overwrite everywhere.
    Bytes i420(yuv_size, 0xA5), nv12(yuv_size, 0xA5);
    encoder::bgrx_to_i420(bgrx.data(), stride, c.w, c.h, i420, c.avx2);
    encoder::bgrx_to_nv12(bgrx.data(), stride, c.w, c.h, nv12, c.avx2);
    EXPECT_EQ(i420, i420_expected);
    EXPECT_EQ(nv12, nv12_expected);
}

using P = std::pair<std::uint64_t, std::uint64_t>;
INSTANTIATE_TEST_SUITE_P(
    , DirectConversion,
    ::testing::Values(
        // Sizes around the 32- and 16-pixel steps and their tails.
        DirectCase{"Smallest", 2, 2, 0, Content::Random, std::nullopt},
        DirectCase{"TailOnly", 14, 2, 4, Content::Random, std::nullopt},
        DirectCase{"SixteenAndTail", 18, 6, 8, Content::Random, std::nullopt},
        DirectCase{"AllThreeSteps", 50, 4, 12, Content::Random, std::nullopt},
        DirectCase{"OddRowPairs", 34, 10, 3, Content::Random, std::nullopt},
        DirectCase{"PaddedLikeXImage", 1364, 766, 64, Content::Random, std::nullopt},
        DirectCase{"FullHdRows", 1920, 8, 0, Content::Random, std::nullopt},
        DirectCase{"WidestUnscaled", 2560, 16, 0, Content::Random, std::nullopt},
        DirectCase{"WithoutAvx2", 1364, 766, 64, Content::Random, std::nullopt, false},
        DirectCase{"TailWithoutAvx2", 50, 4, 12, Content::Random, std::nullopt, false},
        // Flat and smooth pictures, where a swapped channel shows on every pixel.
        DirectCase{"Red", 52, 4, 0, Content::Solid, std::nullopt},
        DirectCase{"Gradient", 130, 12, 4, Content::Gradient, std::nullopt},
        // The pointer painted on the grabbed pixels, whole, split across blocks and clipped.
        DirectCase{"Pointer", 640, 360, 8, Content::Random, P{100, 50}},
        DirectCase{"PointerOnOddCell", 640, 360, 0, Content::Gradient, P{101, 51}},
        DirectCase{"PointerClippedBottomRight", 640, 360, 8, Content::Random, P{635, 350}},
        DirectCase{"PointerOnTinyScreen", 2, 2, 4, Content::Random, P{0, 0}},
        DirectCase{"PointerWithoutAvx2", 640, 360, 8, Content::Random, P{333, 171}, false}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace helper::capture

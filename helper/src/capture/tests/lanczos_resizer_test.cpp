/*
 * Tests the Lanczos3 resizer by running it on synthetic RGBA pictures and comparing the bytes with
 * a slow double-precision filter. The parameterised tests share one table of sizes, thread counts
 * and AVX2 settings: one bounds the error against that filter, the other compares the two input
 * layouts with each other. The reference takes its weights from the same lanczos3 function as is
 * tested here, so the kernel's shape is checked separately against std::sin. The remaining tests
 * cover a flat picture and buffers one byte too short.
 */
#include "capture/lanczos_resizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace helper::capture {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Separable Lanczos3 in double precision: the same sample positions and edge clamping, one
// rounding at the very end.
Bytes reference(const Bytes& src, int sw, int sh, int dw, int dh) {
    // Collects the source indices and weights for output position o when s samples become d. For
    // 384 to 256 and o = 0, scale is 1.5, center 0.75 and the reach 4.5, so samples -4 to 4
    // contribute and the negative ones fold onto index 0.
    auto weights = [](int s, int d, int o, std::vector<std::pair<int, double>>& taps) {
        const double scale = static_cast<double>(s) / d;
        // Shrinking widens the kernel by the scale; enlarging keeps it at its natural width, so 1
        // to 2 has scale 0.5 but fs 1.
        const double fs = std::max(scale, 1.0);
        const double center = (o + 0.5) * scale;
        taps.clear();
        double sum = 0;
        const int lo = static_cast<int>(std::floor(center - 3 * fs)) - 1;
        const int hi = static_cast<int>(std::ceil(center + 3 * fs)) + 1;
        for (int i = lo; i <= hi; ++i) {
            const double w = lanczos3((i + 0.5 - center) / fs);
            if (w != 0.0) {
                // Clamping can give several taps the same index, which repeats the border pixel.
                // They stay separate entries and their weights add up in the sums below.
                taps.emplace_back(std::clamp(i, 0, s - 1), w);
                sum += w;
            }
        }
        // Makes the weights sum to 1, so a constant area, such as the opaque alpha, keeps its
        // value.
        for (auto& t : taps) {
            t.second /= sum;
        }
    };
    // The vertical pass comes first and leaves sw x dh pixels. They stay unrounded and unclamped,
    // since negative weights can push values below 0 or above 255.
    std::vector<double> mid(static_cast<std::size_t>(sw) * dh * 4);
    std::vector<std::pair<int, double>> taps;
    for (int y = 0; y < dh; ++y) {
        weights(sh, dh, y, taps);
        for (int x = 0; x < sw * 4; ++x) {
            double acc = 0;
            for (auto [i, w] : taps) {
                acc += w * src[static_cast<std::size_t>(i) * sw * 4 + x];
            }
            mid[static_cast<std::size_t>(y) * sw * 4 + x] = acc;
        }
    }
    Bytes out(static_cast<std::size_t>(dw) * dh * 4);
    for (int x = 0; x < dw; ++x) {
        weights(sw, dw, x, taps);
        for (int y = 0; y < dh; ++y) {
            for (int c = 0; c < 4; ++c) {
                double acc = 0;
                for (auto [i, w] : taps) {
                    acc += w * mid[(static_cast<std::size_t>(y) * sw + i) * 4 + c];
                }
                // Clamping must precede the narrowing cast, or an overshoot such as 260 would wrap
                // to 4.
                out[(static_cast<std::size_t>(y) * dw + x) * 4 + c] =
                    static_cast<std::uint8_t>(std::clamp(std::lround(acc), 0L, 255L));
            }
        }
    }
    return out;
}

// Noise in the left half, a gradient with hard-edged stripes in the right half; opaque.
Bytes desktop_like(int w, int h, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes rgba(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * w + x) * 4];
            if (x < w / 2) {
                p[0] = static_cast<std::uint8_t>(rng());
                p[1] = static_cast<std::uint8_t>(rng());
                p[2] = static_cast<std::uint8_t>(rng());
            } else {
                // Cells 3 pixels wide and 5 high alternate: at x = 6, y = 0 the sum is 2 and red
                // is 255; at y = 5 it is 3 and red is 0.
                const bool stripe = (x / 3 + y / 5) % 2 == 0;
                p[0] = stripe ? 255 : 0;
                // The lower bound of 1 avoids dividing by zero when the picture is one pixel wide.
                p[1] = static_cast<std::uint8_t>(x * 255 / std::max(w - 1, 1));
                p[2] = static_cast<std::uint8_t>(y * 255 / std::max(h - 1, 1));
            }
            p[3] = 255;
        }
    }
    return rgba;
}

struct ResizeCase {
    int sw, sh, dw, dh;
    unsigned threads;
    bool avx2 = true;  // where the processor has it
};

class Lanczos3 : public ::testing::TestWithParam<ResizeCase> {};

TEST_P(Lanczos3, StaysWithinOneLevelOfTheDoublePrecisionFilter) {
    const auto [sw, sh, dw, dh, threads, avx2] = GetParam();
    // The seed depends only on the source size, so cases differing only in threads or AVX2 filter
    // the same picture.
    const Bytes src = desktop_like(sw, sh, static_cast<unsigned>(sw * 31 + sh));
    Lanczos3Resizer resizer(static_cast<std::uint32_t>(sw), static_cast<std::uint32_t>(sh),
                            static_cast<std::uint32_t>(dw), static_cast<std::uint32_t>(dh), threads,
                            avx2);
    // Only the disabled setting can be asserted, because a request for AVX2 still depends on the
    // processor.
    if (!avx2) {
        ASSERT_FALSE(resizer.uses_avx2());
    }
    Bytes dst(static_cast<std::size_t>(dw) * dh * 4, 0);
    ASSERT_TRUE(resizer.resize(src, dst).has_value());
    const Bytes expected = reference(src, sw, sh, dw, dh);
    int worst = 0;
    for (std::size_t i = 0; i < dst.size(); ++i) {
        worst = std::max(worst, std::abs(int{dst[i]} - int{expected[i]}));
        // Alpha gets no one-level tolerance: an opaque source must stay exactly opaque.
        if (i % 4 == 3) {
            ASSERT_EQ(dst[i], 255) << "alpha at " << i / 4;
        }
    }
    EXPECT_LE(worst, 1);
}

// The table applies to every TEST_P of this fixture, including the one defined below it.
INSTANTIATE_TEST_SUITE_P(, Lanczos3,
                         ::testing::Values(ResizeCase{384, 216, 256, 144, 1},  // the 4K ratio
                                           ResizeCase{384, 216, 256, 144, 3},
                                           ResizeCase{3840, 64, 2560, 42, 4},
                                           ResizeCase{344, 144, 256, 107, 2},  // 3440 x 1440
                                           ResizeCase{1365, 67, 1364, 66, 1},  // odd sizes
                                           ResizeCase{9, 7, 4, 3, 1},  // narrower than the taps
                                           ResizeCase{1, 1, 2, 2, 1},  // 1 x 1 screen
                                           ResizeCase{384, 216, 256, 144, 2, false},
                                           ResizeCase{1365, 67, 1364, 66, 1, false},
                                           ResizeCase{9, 7, 4, 3, 1, false},
                                           ResizeCase{1, 1, 2, 2, 1, false}));

// The platform's B, G, R, X rows (X = 0, rows padded) give the very bytes of the RGBA picture.
TEST_P(Lanczos3, PlatformPixelsGiveTheSameBytes) {
    const auto [sw, sh, dw, dh, threads, avx2] = GetParam();
    const Bytes rgba = desktop_like(sw, sh, static_cast<unsigned>(sw + 7 * sh));
    // Twelve extra bytes per row, filled with 0xAB, would alter the result if a row were read as
    // tightly packed: for sw = 9 the stride is 48, not 36.
    const std::size_t stride = static_cast<std::size_t>(sw) * 4 + 12;
    Bytes bgrx(stride * sh, 0xAB);
    for (int y = 0; y < sh; ++y) {
        for (int x = 0; x < sw; ++x) {
            const std::uint8_t* in = &rgba[(static_cast<std::size_t>(y) * sw + x) * 4];
            std::uint8_t* out = &bgrx[y * stride + 4 * static_cast<std::size_t>(x)];
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            // The RGBA source has 255 here, so the outputs match only if this byte does not reach
            // the resulting alpha.
            out[3] = 0;
        }
    }
    Lanczos3Resizer resizer(static_cast<std::uint32_t>(sw), static_cast<std::uint32_t>(sh),
                            static_cast<std::uint32_t>(dw), static_cast<std::uint32_t>(dh), threads,
                            avx2);
    Bytes from_rgba(static_cast<std::size_t>(dw) * dh * 4, 0), from_bgrx(from_rgba.size(), 0);
    ASSERT_TRUE(resizer.resize(rgba, from_rgba).has_value());
    ASSERT_TRUE(resizer.resize_bgrx(bgrx.data(), stride, from_bgrx).has_value());
    EXPECT_TRUE(from_bgrx == from_rgba);
}

TEST(Lanczos3Kernel, HasTheLanczos3Shape) {
    // sinc(x) sinc(x/3): 1 at 0, zeros at the integers, the first negative lobe, nothing from 3.
    const double pi = 3.14159265358979323846;
    EXPECT_DOUBLE_EQ(lanczos3(0.0), 1.0);
    // The tolerance is needed because std::sin of a rounded multiple of pi need not be exactly
    // zero.
    for (double zero : {1.0, 2.0, -1.0, 3.0, 3.5, -7.0}) {
        EXPECT_NEAR(lanczos3(zero), 0.0, 1e-12) << zero;
    }
    const double half = (std::sin(pi / 2) / (pi / 2)) * (std::sin(pi / 6) / (pi / 6));
    EXPECT_NEAR(lanczos3(0.5), half, 1e-12);
    EXPECT_NEAR(lanczos3(-0.5), half, 1e-12);
    // At 1.5 the factors are about -0.212 and 0.637, giving -0.135; at 2.5 both are positive,
    // giving about 0.024.
    EXPECT_LT(lanczos3(1.5), 0.0);
    EXPECT_GT(lanczos3(2.5), 0.0);
}

TEST(Lanczos3Resizer, FlatPictureStaysExact) {
    Bytes src(static_cast<std::size_t>(300) * 200 * 4);
    for (std::size_t i = 0; i < src.size(); i += 4) {
        src[i] = 12;
        src[i + 1] = 200;
        src[i + 2] = 255;
        src[i + 3] = 255;
    }
    // The axes have slightly different ratios, 1.5 and about 1.493, so each needs its own weights,
    // and both sets must preserve a constant exactly.
    Lanczos3Resizer resizer(300, 200, 200, 134);
    Bytes dst(static_cast<std::size_t>(200) * 134 * 4, 0);
    ASSERT_TRUE(resizer.resize(src, dst).has_value());
    for (std::size_t i = 0; i < dst.size(); i += 4) {
        ASSERT_EQ((Bytes{dst[i], dst[i + 1], dst[i + 2], dst[i + 3]}), (Bytes{12, 200, 255, 255}))
            << i;
    }
}

TEST(Lanczos3Resizer, ShortBuffersAreRefused) {
    Lanczos3Resizer resizer(30, 20, 20, 14);
    // One buffer is short at a time: first 2399 source bytes of 2400 with a full destination, then
    // a full source with 1119 destination bytes of 1120.
    Bytes src(30 * 20 * 4 - 1), dst(20 * 14 * 4);
    EXPECT_FALSE(resizer.resize(src, dst).has_value());
    src.push_back(0);
    dst.pop_back();
    EXPECT_FALSE(resizer.resize(src, dst).has_value());
}

}  // namespace
}  // namespace helper::capture

#include "encoder/color_convert.h"

#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
#include <cstddef>

namespace helper::encoder {
namespace {

// SSE2 (the x86-64 baseline), eight 16-bit lanes. Every intermediate fits its lane: luma sums
// reach 56,100 + 128 (unsigned 16-bit), chroma sums lie within +-28,688 (signed 16-bit).

inline __m128i load(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Where red and blue sit among a pixel's four bytes; green is always the second byte and the
// fourth is ignored.
struct RgbaOrder {
    static constexpr int R = 0, B = 2;
};
struct BgrxOrder {
    static constexpr int R = 2, B = 0;
};

struct Channels {
    __m128i r, g, b;  // eight pixels, one value per 16-bit lane
};

// One byte of eight pixels held in two registers of four.
template <int Byte>
inline __m128i channel(__m128i a, __m128i b) {
    const __m128i mask = _mm_set1_epi32(0xFF);
    return _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(a, 8 * Byte), mask),
                           _mm_and_si128(_mm_srli_epi32(b, 8 * Byte), mask));
}

template <class Order>
inline Channels split(__m128i a, __m128i b) {
    return {channel<Order::R>(a, b), channel<1>(a, b), channel<Order::B>(a, b)};
}

template <bool Rounded>
inline __m128i luma(const Channels& c) {
    __m128i sum = _mm_add_epi16(_mm_mullo_epi16(c.r, _mm_set1_epi16(66)),
                                _mm_mullo_epi16(c.g, _mm_set1_epi16(129)));
    sum = _mm_add_epi16(sum, _mm_mullo_epi16(c.b, _mm_set1_epi16(25)));
    if constexpr (Rounded) {
        sum = _mm_add_epi16(sum, _mm_set1_epi16(128));
    }
    return _mm_add_epi16(_mm_srli_epi16(sum, 8), _mm_set1_epi16(16));
}

// Block means of one channel for eight 2x2 blocks: pixels 0-7 and 8-15 of the top row
// (t0, t1) and of the bottom row (b0, b1).
template <bool Rounded>
inline __m128i means(__m128i t0, __m128i t1, __m128i b0, __m128i b1) {
    const __m128i ones = _mm_set1_epi16(1);
    __m128i lo = _mm_add_epi32(_mm_madd_epi16(t0, ones), _mm_madd_epi16(b0, ones));
    __m128i hi = _mm_add_epi32(_mm_madd_epi16(t1, ones), _mm_madd_epi16(b1, ones));
    if constexpr (!Rounded) {
        lo = _mm_add_epi32(lo, _mm_set1_epi32(2));
        hi = _mm_add_epi32(hi, _mm_set1_epi32(2));
    }
    // Sums are not negative: the shift is the truncating division by 4 as well.
    return _mm_packs_epi32(_mm_srli_epi32(lo, 2), _mm_srli_epi32(hi, 2));
}

template <bool Rounded>
inline __m128i chroma(__m128i a, __m128i b, __m128i c, int ka, int kb, int kc) {
    __m128i sum = _mm_sub_epi16(_mm_mullo_epi16(a, _mm_set1_epi16(static_cast<short>(ka))),
                                _mm_mullo_epi16(b, _mm_set1_epi16(static_cast<short>(kb))));
    sum = _mm_sub_epi16(sum, _mm_mullo_epi16(c, _mm_set1_epi16(static_cast<short>(kc))));
    if constexpr (Rounded) {
        sum = _mm_add_epi16(sum, _mm_set1_epi16(128));
    }
    return _mm_add_epi16(_mm_srai_epi16(sum, 8), _mm_set1_epi16(128));
}

template <bool Rounded, class Order>
inline int luma(const std::uint8_t* p) {
    return ((66 * p[Order::R] + 129 * p[1] + 25 * p[Order::B] + (Rounded ? 128 : 0)) >> 8) + 16;
}

struct Means {
    int r, g, b;
};

template <bool Rounded, class Order>
inline Means block_means(const std::uint8_t* top, const std::uint8_t* bottom) {
    const auto mean = [&](int c) {
        const int sum = top[c] + top[4 + c] + bottom[c] + bottom[4 + c];
        return Rounded ? sum / 4 : (sum + 2) >> 2;
    };
    return {mean(Order::R), mean(1), mean(Order::B)};
}

template <bool Rounded>
inline std::uint8_t chroma_u(const Means& m) {
    const int u = ((112 * m.b - 74 * m.g - 38 * m.r + (Rounded ? 128 : 0)) >> 8) + 128;
    return static_cast<std::uint8_t>(std::clamp(u, 0, 255));
}
template <bool Rounded>
inline std::uint8_t chroma_v(const Means& m) {
    const int v = ((112 * m.r - 94 * m.g - 18 * m.b + (Rounded ? 128 : 0)) >> 8) + 128;
    return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

// One pass over a pair of rows: luma of both rows and one chroma sample per 2x2 block.
// `put_vector(i, u, v)` stores eight blocks' chroma (16-bit lanes, already in 0..255),
// `put_scalar(i, u, v)` one block's.
template <bool Rounded, class Order, class PutVector, class PutScalar>
void convert_rows(const std::uint8_t* top, const std::uint8_t* bottom, std::uint32_t width,
                  std::uint8_t* y_top, std::uint8_t* y_bottom, PutVector put_vector,
                  PutScalar put_scalar, std::uint32_t x = 0) {
    for (; x + 16 <= width; x += 16) {
        const std::uint8_t* t = top + 4 * x;
        const std::uint8_t* b = bottom + 4 * x;
        const Channels t0 = split<Order>(load(t), load(t + 16));
        const Channels t1 = split<Order>(load(t + 32), load(t + 48));
        const Channels b0 = split<Order>(load(b), load(b + 16));
        const Channels b1 = split<Order>(load(b + 32), load(b + 48));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y_top + x),
                         _mm_packus_epi16(luma<Rounded>(t0), luma<Rounded>(t1)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y_bottom + x),
                         _mm_packus_epi16(luma<Rounded>(b0), luma<Rounded>(b1)));
        const __m128i rm = means<Rounded>(t0.r, t1.r, b0.r, b1.r);
        const __m128i gm = means<Rounded>(t0.g, t1.g, b0.g, b1.g);
        const __m128i bm = means<Rounded>(t0.b, t1.b, b0.b, b1.b);
        put_vector(x / 2, chroma<Rounded>(bm, gm, rm, 112, 74, 38),
                   chroma<Rounded>(rm, gm, bm, 112, 94, 18));
    }
    for (; x < width; x += 2) {
        const std::uint8_t* t = top + 4 * x;
        const std::uint8_t* b = bottom + 4 * x;
        y_top[x] = static_cast<std::uint8_t>(luma<Rounded, Order>(t));
        y_top[x + 1] = static_cast<std::uint8_t>(luma<Rounded, Order>(t + 4));
        y_bottom[x] = static_cast<std::uint8_t>(luma<Rounded, Order>(b));
        y_bottom[x + 1] = static_cast<std::uint8_t>(luma<Rounded, Order>(b + 4));
        const Means m = block_means<Rounded, Order>(t, b);
        put_scalar(x / 2, chroma_u<Rounded>(m), chroma_v<Rounded>(m));
    }
}

// The same pass on 256-bit registers, 32 pixels of each row per step, for processors with
// AVX2. Byte multiply-adds do the channel weighting and the 2x2 sums straight on the packed
// pixels, so no channel is ever unpacked into a register of its own.

#define NORV_AVX2 __attribute__((target("avx2")))

// One pixel's four bytes (or four 16-bit words) with the red, green and blue values placed
// where `Order` keeps those channels; the fourth is 0.
template <class Order>
constexpr std::int32_t pixel_bytes(int r, int g, int b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(r & 0xFF) << (8 * Order::R) |
                                     static_cast<std::uint32_t>(g & 0xFF) << 8 |
                                     static_cast<std::uint32_t>(b & 0xFF) << (8 * Order::B));
}
template <class Order>
constexpr std::int64_t pixel_words(int r, int g, int b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(r & 0xFFFF) << (16 * Order::R) |
                                     static_cast<std::uint64_t>(g & 0xFFFF) << 16 |
                                     static_cast<std::uint64_t>(b & 0xFFFF) << (16 * Order::B));
}

NORV_AVX2 inline __m256i load32(const std::uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// 66 R + 129 G + 25 B (+ 128) of eight pixels in 32-bit lanes. 129 does not fit a signed
// byte: the multiply-add weighs G by 1 and 128 G is the G byte shifted into place.
template <bool Rounded, class Order>
NORV_AVX2 inline __m256i luma_sums(__m256i pixels) {
    const __m256i weights = _mm256_set1_epi32(pixel_bytes<Order>(66, 1, 25));
    __m256i sum = _mm256_madd_epi16(_mm256_maddubs_epi16(pixels, weights), _mm256_set1_epi16(1));
    sum = _mm256_add_epi32(
        sum, _mm256_srli_epi32(_mm256_and_si256(pixels, _mm256_set1_epi32(0xFF00)), 1));
    if constexpr (Rounded) {
        sum = _mm256_add_epi32(sum, _mm256_set1_epi32(128));
    }
    return sum;
}

// Luma of 32 pixels of one row (four registers of eight) to 32 bytes in picture order.
template <bool Rounded, class Order>
NORV_AVX2 inline void luma_row(const __m256i (&pixels)[4], std::uint8_t* y) {
    // Sums stay below 65,536: the unsigned packs and the shift by 8 are exact.
    const __m256i low = _mm256_packus_epi32(luma_sums<Rounded, Order>(pixels[0]),
                                            luma_sums<Rounded, Order>(pixels[1]));
    const __m256i high = _mm256_packus_epi32(luma_sums<Rounded, Order>(pixels[2]),
                                             luma_sums<Rounded, Order>(pixels[3]));
    const __m256i bytes =
        _mm256_packus_epi16(_mm256_srli_epi16(low, 8), _mm256_srli_epi16(high, 8));
    // The in-lane packs leave groups of four pixels in the order 0, 2, 4, 6, 1, 3, 5, 7.
    const __m256i ordered =
        _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    // Y <= 219 + 16: the byte addition cannot wrap.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y),
                        _mm256_add_epi8(ordered, _mm256_set1_epi8(16)));
}

// U and V sums (before the shift) of the four 2x2 blocks of eight pixels of two rows, in
// 32-bit lanes: per 128-bit lane U of two blocks, then V of the same two.
template <bool Rounded, class Order>
NORV_AVX2 inline __m256i chroma_sums(__m256i top, __m256i bottom) {
    // Each channel of a pixel pair side by side, so that one multiply-add adds the pair.
    const __m256i pairs = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0,
                                           4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
    const __m256i ones = _mm256_set1_epi8(1);
    // Four channel sums per block (at most 1,020 each), in 16-bit lanes.
    __m256i sums = _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_shuffle_epi8(top, pairs), ones),
                                    _mm256_maddubs_epi16(_mm256_shuffle_epi8(bottom, pairs), ones));
    if constexpr (!Rounded) {
        sums = _mm256_add_epi16(sums, _mm256_set1_epi16(2));
    }
    const __m256i means = _mm256_srli_epi16(sums, 2);
    const __m256i u =
        _mm256_madd_epi16(means, _mm256_set1_epi64x(pixel_words<Order>(-38, -74, 112)));
    const __m256i v =
        _mm256_madd_epi16(means, _mm256_set1_epi64x(pixel_words<Order>(112, -94, -18)));
    return _mm256_hadd_epi32(u, v);
}

// The screen's pixels arrive written by the X server on another core and are read once: the
// processor's own prefetching leaves the loop waiting on memory for a good part of its time.
// Asking for the same 128 bytes a few rows further down keeps more reads in flight.
constexpr std::uintptr_t PREFETCH_ROWS = 4;

// A prefetch never faults, so the address may lie past the end of the picture; it is formed
// as an integer because such a pointer could not be formed.
inline void prefetch_ahead(const std::uint8_t* p, std::uintptr_t ahead) {
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(p) + ahead;
    _mm_prefetch(reinterpret_cast<const char*>(at), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(at + 64), _MM_HINT_T0);
}

// Returns how many pixels of the row pair it converted. With `v_row` null the chroma goes
// to `u_row` interleaved (NV12), else to the two planes (I420).
template <bool Rounded, class Order>
NORV_AVX2 std::uint32_t convert_rows_avx2(const std::uint8_t* top, const std::uint8_t* bottom,
                                          std::uint32_t width, std::uint8_t* y_top,
                                          std::uint8_t* y_bottom, std::uint8_t* u_row,
                                          std::uint8_t* v_row) {
    const std::uintptr_t ahead = PREFETCH_ROWS * (reinterpret_cast<std::uintptr_t>(bottom) -
                                                  reinterpret_cast<std::uintptr_t>(top));
    std::uint32_t x = 0;
    for (; x + 32 <= width; x += 32) {
        const std::uint8_t* t = top + 4 * x;
        const std::uint8_t* b = bottom + 4 * x;
        prefetch_ahead(t, ahead);
        prefetch_ahead(b, ahead);
        const __m256i tp[4] = {load32(t), load32(t + 32), load32(t + 64), load32(t + 96)};
        const __m256i bp[4] = {load32(b), load32(b + 32), load32(b + 64), load32(b + 96)};
        luma_row<Rounded, Order>(tp, y_top + x);
        luma_row<Rounded, Order>(bp, y_bottom + x);
        // Sums lie within +-28,688 (+ 128): the signed 16-bit pack is exact.
        __m256i low = _mm256_packs_epi32(chroma_sums<Rounded, Order>(tp[0], bp[0]),
                                         chroma_sums<Rounded, Order>(tp[1], bp[1]));
        __m256i high = _mm256_packs_epi32(chroma_sums<Rounded, Order>(tp[2], bp[2]),
                                          chroma_sums<Rounded, Order>(tp[3], bp[3]));
        if constexpr (Rounded) {
            low = _mm256_add_epi16(low, _mm256_set1_epi16(128));
            high = _mm256_add_epi16(high, _mm256_set1_epi16(128));
        }
        // After the shift every value lies within -112..112: the signed byte pack is exact and
        // flipping the top bit adds the 128.
        const __m256i packed = _mm256_xor_si256(
            _mm256_packs_epi16(_mm256_srai_epi16(low, 8), _mm256_srai_epi16(high, 8)),
            _mm256_set1_epi8(static_cast<char>(0x80)));
        // 64-bit quarters hold U U V V U U V V of blocks {0,1,4,5}, {8,9,12,13}, {2,3,6,7},
        // {10,11,14,15}; quarters 0, 2, 1, 3 put blocks 0-7 in the low lane, 8-15 in the high.
        const __m256i halves = _mm256_permute4x64_epi64(packed, 0xD8);
        if (v_row == nullptr) {
            const __m256i interleave =
                _mm256_setr_epi8(0, 2, 1, 3, 8, 10, 9, 11, 4, 6, 5, 7, 12, 14, 13, 15, 0, 2, 1, 3,
                                 8, 10, 9, 11, 4, 6, 5, 7, 12, 14, 13, 15);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(u_row + x),
                                _mm256_shuffle_epi8(halves, interleave));
        } else {
            const __m256i split =
                _mm256_setr_epi8(0, 1, 8, 9, 4, 5, 12, 13, 2, 3, 10, 11, 6, 7, 14, 15, 0, 1, 8, 9,
                                 4, 5, 12, 13, 2, 3, 10, 11, 6, 7, 14, 15);
            // Each lane is now U of eight blocks, then V of the same; quarters 0, 2, 1, 3 give
            // all U in the low lane and all V in the high.
            const __m256i planes =
                _mm256_permute4x64_epi64(_mm256_shuffle_epi8(halves, split), 0xD8);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(u_row + x / 2),
                             _mm256_castsi256_si128(planes));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(v_row + x / 2),
                             _mm256_extracti128_si256(planes, 1));
        }
    }
    return x;
}

#undef NORV_AVX2

bool use_avx2(bool allowed) {
    static const bool avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return allowed && avx2;
}

// Rows of the source are `stride` bytes apart.
template <class Order>
void to_i420(const std::uint8_t* src, std::size_t stride, std::uint32_t width, std::uint32_t height,
             std::span<std::uint8_t> i420, bool allow_avx2) {
    const bool avx2 = use_avx2(allow_avx2);
    const std::size_t w = width;
    const std::size_t luma_size = w * height;
    std::uint8_t* y_plane = i420.data();
    std::uint8_t* u_plane = y_plane + luma_size;
    std::uint8_t* v_plane = u_plane + luma_size / 4;
    for (std::size_t j = 0; j < height / 2; ++j) {
        const std::uint8_t* top = src + 2 * j * stride;
        std::uint8_t* u_row = u_plane + j * (w / 2);
        std::uint8_t* v_row = v_plane + j * (w / 2);
        std::uint8_t* y_top = y_plane + 2 * j * w;
        std::uint8_t* y_bottom = y_top + w;
        const std::uint32_t done =
            avx2 ? convert_rows_avx2<false, Order>(top, top + stride, width, y_top, y_bottom, u_row,
                                                   v_row)
                 : 0;
        convert_rows<false, Order>(
            top, top + stride, width, y_top, y_bottom,
            [&](std::size_t i, __m128i u, __m128i v) {
                _mm_storel_epi64(reinterpret_cast<__m128i*>(u_row + i), _mm_packus_epi16(u, u));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(v_row + i), _mm_packus_epi16(v, v));
            },
            [&](std::size_t i, std::uint8_t u, std::uint8_t v) {
                u_row[i] = u;
                v_row[i] = v;
            },
            done);
    }
}

template <class Order>
void to_nv12(const std::uint8_t* src, std::size_t stride, std::uint32_t width, std::uint32_t height,
             std::span<std::uint8_t> nv12, bool allow_avx2) {
    const bool avx2 = use_avx2(allow_avx2);
    const std::size_t w = width;
    std::uint8_t* y_plane = nv12.data();
    std::uint8_t* uv_plane = y_plane + w * height;
    for (std::size_t j = 0; j < height / 2; ++j) {
        const std::uint8_t* top = src + 2 * j * stride;
        std::uint8_t* uv_row = uv_plane + j * w;
        std::uint8_t* y_top = y_plane + 2 * j * w;
        std::uint8_t* y_bottom = y_top + w;
        const std::uint32_t done =
            avx2 ? convert_rows_avx2<true, Order>(top, top + stride, width, y_top, y_bottom, uv_row,
                                                  nullptr)
                 : 0;
        convert_rows<true, Order>(
            top, top + stride, width, y_top, y_bottom,
            [&](std::size_t i, __m128i u, __m128i v) {
                // packus limits to 0..255; interleaving puts U first.
                const __m128i uv =
                    _mm_unpacklo_epi8(_mm_packus_epi16(u, u), _mm_packus_epi16(v, v));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(uv_row + 2 * i), uv);
            },
            [&](std::size_t i, std::uint8_t u, std::uint8_t v) {
                uv_row[2 * i] = u;
                uv_row[2 * i + 1] = v;
            },
            done);
    }
}

}  // namespace

void rgba_to_i420(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                  std::span<std::uint8_t> i420, bool allow_avx2) {
    to_i420<RgbaOrder>(rgba.data(), std::size_t{width} * 4, width, height, i420, allow_avx2);
}

void bgrx_to_i420(const std::uint8_t* bgrx, std::size_t stride, std::uint32_t width,
                  std::uint32_t height, std::span<std::uint8_t> i420, bool allow_avx2) {
    to_i420<BgrxOrder>(bgrx, stride, width, height, i420, allow_avx2);
}

void rgba_to_nv12(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                  std::span<std::uint8_t> nv12, bool allow_avx2) {
    to_nv12<RgbaOrder>(rgba.data(), std::size_t{width} * 4, width, height, nv12, allow_avx2);
}

void bgrx_to_nv12(const std::uint8_t* bgrx, std::size_t stride, std::uint32_t width,
                  std::uint32_t height, std::span<std::uint8_t> nv12, bool allow_avx2) {
    to_nv12<BgrxOrder>(bgrx, stride, width, height, nv12, allow_avx2);
}

}  // namespace helper::encoder

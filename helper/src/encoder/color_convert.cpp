#include "encoder/color_convert.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace helper::encoder {
namespace {

// Four pixels or four values per vector: one SSE2 register, the x86-64 baseline.
using U32x4 = std::uint32_t __attribute__((vector_size(16)));
using I32x4 = std::int32_t __attribute__((vector_size(16)));

constexpr std::size_t LANES = 4;

inline U32x4 load_pixels(const std::uint8_t* p) {
    U32x4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store_bytes(std::uint8_t* out, I32x4 v) {
    using U8x4 = std::uint8_t __attribute__((vector_size(4)));
    const U8x4 narrow = __builtin_convertvector(v, U8x4);
    std::memcpy(out, &narrow, sizeof narrow);
}

struct Channels {
    I32x4 r, g, b;
};

inline Channels split(U32x4 p) {
    const U32x4 mask = U32x4{} + 0xFFu;
    return {reinterpret_cast<I32x4>(p & mask), reinterpret_cast<I32x4>((p >> 8) & mask),
            reinterpret_cast<I32x4>((p >> 16) & mask)};
}

// Sums of the horizontal pairs of 8 pixels (two vectors) for one channel: lane i holds
// pixel 2i + pixel 2i+1.
inline I32x4 pair_sums(I32x4 a, I32x4 b) {
    const I32x4 even = __builtin_shuffle(a, b, I32x4{0, 2, 4, 6});
    const I32x4 odd = __builtin_shuffle(a, b, I32x4{1, 3, 5, 7});
    return even + odd;
}

template <bool Rounded>
inline I32x4 luma(const Channels& c) {
    const int bias = Rounded ? 128 : 0;
    return ((66 * c.r + 129 * c.g + 25 * c.b + bias) >> 8) + 16;
}

template <bool Rounded>
inline int luma(int r, int g, int b) {
    return ((66 * r + 129 * g + 25 * b + (Rounded ? 128 : 0)) >> 8) + 16;
}

struct Means {
    int r, g, b;
};

template <bool Rounded>
inline Means block_means(const std::uint8_t* top, const std::uint8_t* bottom) {
    int sum[3];
    for (int c = 0; c < 3; ++c) {
        sum[c] = top[c] + top[4 + c] + bottom[c] + bottom[4 + c];
    }
    if constexpr (Rounded) {
        return {sum[0] / 4, sum[1] / 4, sum[2] / 4};
    } else {
        return {(sum[0] + 2) >> 2, (sum[1] + 2) >> 2, (sum[2] + 2) >> 2};
    }
}

template <bool Rounded>
inline int chroma_u(int r, int g, int b) {
    const int u = ((112 * b - 74 * g - 38 * r + (Rounded ? 128 : 0)) >> 8) + 128;
    return Rounded ? std::clamp(u, 0, 255) : u;
}
template <bool Rounded>
inline int chroma_v(int r, int g, int b) {
    const int v = ((112 * r - 94 * g - 18 * b + (Rounded ? 128 : 0)) >> 8) + 128;
    return Rounded ? std::clamp(v, 0, 255) : v;
}

// Both conversions share one pass over pairs of rows: luma for both rows and one chroma
// sample per 2x2 block. `put_chroma(i, u, v)` stores the block's chroma (vector and scalar).
template <bool Rounded, class PutVector, class PutScalar>
void convert_rows(const std::uint8_t* top, const std::uint8_t* bottom, std::uint32_t width,
                  std::uint8_t* y_top, std::uint8_t* y_bottom, PutVector put_vector,
                  PutScalar put_scalar) {
    std::uint32_t x = 0;
    // 8 pixels of each row per step: 4 chroma blocks.
    for (; x + 2 * LANES <= width; x += 2 * LANES) {
        const Channels t0 = split(load_pixels(top + 4 * x));
        const Channels t1 = split(load_pixels(top + 4 * (x + LANES)));
        const Channels b0 = split(load_pixels(bottom + 4 * x));
        const Channels b1 = split(load_pixels(bottom + 4 * (x + LANES)));
        store_bytes(y_top + x, luma<Rounded>(t0));
        store_bytes(y_top + x + LANES, luma<Rounded>(t1));
        store_bytes(y_bottom + x, luma<Rounded>(b0));
        store_bytes(y_bottom + x + LANES, luma<Rounded>(b1));

        I32x4 rs = pair_sums(t0.r, t1.r) + pair_sums(b0.r, b1.r);
        I32x4 gs = pair_sums(t0.g, t1.g) + pair_sums(b0.g, b1.g);
        I32x4 bs = pair_sums(t0.b, t1.b) + pair_sums(b0.b, b1.b);
        if constexpr (Rounded) {
            rs >>= 2;  // sums are not negative: the same as / 4
            gs >>= 2;
            bs >>= 2;
        } else {
            rs = (rs + 2) >> 2;
            gs = (gs + 2) >> 2;
            bs = (bs + 2) >> 2;
        }
        const int bias = Rounded ? 128 : 0;
        I32x4 u = ((112 * bs - 74 * gs - 38 * rs + bias) >> 8) + 128;
        I32x4 v = ((112 * rs - 94 * gs - 18 * bs + bias) >> 8) + 128;
        if constexpr (Rounded) {
            const I32x4 lo = I32x4{};
            const I32x4 hi = lo + 255;
            u = u < lo ? lo : (u > hi ? hi : u);
            v = v < lo ? lo : (v > hi ? hi : v);
        }
        put_vector(x / 2, u, v);
    }
    for (; x < width; x += 2) {
        const std::uint8_t* t = top + 4 * x;
        const std::uint8_t* b = bottom + 4 * x;
        y_top[x] = static_cast<std::uint8_t>(luma<Rounded>(t[0], t[1], t[2]));
        y_top[x + 1] = static_cast<std::uint8_t>(luma<Rounded>(t[4], t[5], t[6]));
        y_bottom[x] = static_cast<std::uint8_t>(luma<Rounded>(b[0], b[1], b[2]));
        y_bottom[x + 1] = static_cast<std::uint8_t>(luma<Rounded>(b[4], b[5], b[6]));
        const Means m = block_means<Rounded>(t, b);
        put_scalar(x / 2, chroma_u<Rounded>(m.r, m.g, m.b), chroma_v<Rounded>(m.r, m.g, m.b));
    }
}

}  // namespace

void rgba_to_i420(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                  std::span<std::uint8_t> i420) {
    const std::size_t w = width;
    const std::size_t luma_size = w * height;
    std::uint8_t* y_plane = i420.data();
    std::uint8_t* u_plane = y_plane + luma_size;
    std::uint8_t* v_plane = u_plane + luma_size / 4;
    for (std::size_t j = 0; j < height / 2; ++j) {
        const std::uint8_t* top = rgba.data() + 2 * j * w * 4;
        std::uint8_t* u_row = u_plane + j * (w / 2);
        std::uint8_t* v_row = v_plane + j * (w / 2);
        convert_rows<false>(
            top, top + w * 4, width, y_plane + 2 * j * w, y_plane + (2 * j + 1) * w,
            [&](std::size_t i, I32x4 u, I32x4 v) {
                store_bytes(u_row + i, u);
                store_bytes(v_row + i, v);
            },
            [&](std::size_t i, int u, int v) {
                u_row[i] = static_cast<std::uint8_t>(u);
                v_row[i] = static_cast<std::uint8_t>(v);
            });
    }
}

void rgba_to_nv12(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                  std::span<std::uint8_t> nv12) {
    const std::size_t w = width;
    std::uint8_t* y_plane = nv12.data();
    std::uint8_t* uv_plane = y_plane + w * height;
    for (std::size_t j = 0; j < height / 2; ++j) {
        const std::uint8_t* top = rgba.data() + 2 * j * w * 4;
        std::uint8_t* uv_row = uv_plane + j * w;
        convert_rows<true>(
            top, top + w * 4, width, y_plane + 2 * j * w, y_plane + (2 * j + 1) * w,
            [&](std::size_t i, I32x4 u, I32x4 v) {
                const I32x4 mixed_lo = __builtin_shuffle(u, v, I32x4{0, 4, 1, 5});
                const I32x4 mixed_hi = __builtin_shuffle(u, v, I32x4{2, 6, 3, 7});
                store_bytes(uv_row + 2 * i, mixed_lo);
                store_bytes(uv_row + 2 * i + LANES, mixed_hi);
            },
            [&](std::size_t i, int u, int v) {
                uv_row[2 * i] = static_cast<std::uint8_t>(u);
                uv_row[2 * i + 1] = static_cast<std::uint8_t>(v);
            });
    }
}

}  // namespace helper::encoder

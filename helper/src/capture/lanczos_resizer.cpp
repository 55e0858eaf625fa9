/*
 * Scales four-channel 8-bit pictures: an output row is first a weighted sum of source rows, kept
 * as int16, and then a weighted sum along that row. The constructor turns the sizes into tap
 * tables, allocates one row buffer per band and starts the workers. A resize call checks its
 * buffers, writes the job fields and calls run(), which wakes the workers, does band 0 on the
 * calling thread and returns once the last band is finished. Job fields and row buffers belong to
 * the object, so it can serve only one resize call at a time.
 */
#include "capture/lanczos_resizer.h"

#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "screen/pixel_convert.h"

namespace helper::capture {

double lanczos3(double x) {
    x = std::abs(x);
    // The formula below is 0/0 at zero; its limit there is 1.
    if (x < 1e-12) {
        return 1.0;
    }
    // make_taps rounds its windows up, so it does ask for positions out here and relies on getting
    // exactly 0 for them.
    if (x >= 3.0) {
        return 0.0;
    }
    const double px = std::numbers::pi * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

namespace {

// A weight of 1.0 is 16384. An int16 then holds weights up to just under 2.0, and pmaddwd can take
// them directly.
constexpr int WEIGHT_BITS = 14;
// The vertical pass keeps 6 fractional bits: 255 << 6 plus the filter's overshoot fits int16.
constexpr int VERTICAL_SHIFT = 8;
// 28 - 8 = 20: the vertical pass leaves 14 - 8 = 6 fractional bits and the horizontal weights add
// 14. A flat 255 becomes 255 * 16384 >> 8 = 16320, then 16320 * 16384 >> 20 = 255 again.
constexpr int HORIZONTAL_SHIFT = 2 * WEIGHT_BITS - VERTICAL_SHIFT;

// The taps of one direction: for output o, `count` consecutive source positions from
// start[o] with weights[o * count + k]; pairs[o * count / 2 + j] holds taps 2j and 2j+1
// packed for pmaddwd. `count` is even.
struct Taps {
    // The same for all outputs of a direction, so one output's weights are found by multiplication
    // alone.
    int count = 0;
    // start[o] + count stays within the source, except when the source is shorter than the window;
    // start[o] is then 0 and the surplus taps weigh 0.
    std::vector<int> start;
    std::vector<std::int16_t> weights;
    std::vector<std::int32_t> pairs;
    // For two neighbouring outputs 2p and 2p+1: per tap pair j, four copies of each one's
    // packed pair (wide[(p * count / 2 + j) * 8 + 0..3] and + 4..7), for 256-bit registers.
    std::vector<std::int32_t> wide;
};

// Builds the table for one direction; both sizes must be at least 1. For 3840 to 2560 the scale is
// 1.5, the support 4.5 source pixels on either side, and count is floor(9) + 1 = 10.
Taps make_taps(int src, int dst) {
    const double scale = static_cast<double>(src) / dst;
    // Shrinking stretches the filter over more source pixels, which suppresses detail too fine for
    // the output. Enlarging keeps the plain width of 3 pixels per side.
    const double filter_scale = std::max(scale, 1.0);
    const double support = 3.0 * filter_scale;
    Taps t;
    // A closed interval of length 2 * support can cover floor(2 * support) + 1 pixel centres. The
    // next line makes the number even because the taps are consumed in pairs.
    t.count = static_cast<int>(std::floor(2.0 * support)) + 1;
    t.count += t.count % 2;
    t.start.resize(static_cast<std::size_t>(dst));
    t.weights.assign(static_cast<std::size_t>(dst) * t.count, 0);
    std::vector<double> w(static_cast<std::size_t>(t.count));
    for (int o = 0; o < dst; ++o) {
        const double center = (o + 0.5) * scale;  // in source coordinates, pixel i spans [i, i+1)
        // The leftmost pixel whose centre is inside the support. It can be negative: at scale 1.5,
        // output 0 has centre 0.75 and first = ceil(0.75 - 0.5 - 4.5) = -4.
        const int first = static_cast<int>(std::ceil(center - 0.5 - support));
        double sum = 0.0;
        for (int k = 0; k < t.count; ++k) {
            w[k] = lanczos3((first + k + 0.5 - center) / filter_scale);
            sum += w[k];
        }
        // Shifts the window inside the picture. With 3840 source pixels and 10 taps the last
        // possible start is 3830; the slots of `folded` are counted from this shifted start, not
        // from `first`.
        const int start = std::clamp(first, 0, std::max(src - t.count, 0));
        t.start[o] = start;
        std::int16_t* out = &t.weights[static_cast<std::size_t>(o) * t.count];
        std::vector<double> folded(static_cast<std::size_t>(t.count), 0.0);
        for (int k = 0; k < t.count; ++k) {
            const int source = std::clamp(first + k, 0, src - 1);
            // Added rather than assigned, since several outside taps share an edge pixel: with
            // first = -4, taps 0 to 4 all land in slot 0. Dividing by the sum removes the small
            // ripple in the sampled filter's total.
            folded[source - start] += w[k] / sum;
        }
        int total = 0;
        int largest = 0;
        for (int k = 0; k < t.count; ++k) {
            out[k] = static_cast<std::int16_t>(std::lround(folded[k] * (1 << WEIGHT_BITS)));
            total += out[k];
            // The rounding remainder goes to the heaviest tap, where a few units out of 16384
            // distort the filter least.
            if (std::abs(out[k]) > std::abs(out[largest])) {
                largest = k;
            }
        }
        // Weights sum exactly to one, so flat areas (and alpha 255) stay exact.
        out[largest] = static_cast<std::int16_t>(out[largest] + (1 << WEIGHT_BITS) - total);
    }
    t.pairs.resize(t.weights.size() / 2);
    for (std::size_t j = 0; j < t.pairs.size(); ++j) {
        // Going through uint16 keeps a negative low weight from sign-extending over the high one:
        // -1 and 2 pack to 0x0002FFFF.
        const auto lo = static_cast<std::uint16_t>(t.weights[2 * j]);
        const auto hi = static_cast<std::uint16_t>(t.weights[2 * j + 1]);
        t.pairs[j] = static_cast<std::int32_t>(lo | (std::uint32_t{hi} << 16));
    }
    const int half = t.count / 2;
    // With an odd dst the last output gets no entry here; horizontal_row_avx2 hands such leftovers
    // to horizontal_row, which reads `pairs`.
    t.wide.resize(static_cast<std::size_t>(dst / 2) * half * 8);
    for (int p = 0; p < dst / 2; ++p) {
        for (int j = 0; j < half; ++j) {
            for (int i = 0; i < 4; ++i) {
                // With 8 taps (half = 4), p = 1 and j = 2 give at = 48, filled from pairs[10] for
                // output 2 and pairs[14] for output 3.
                const std::size_t at = (static_cast<std::size_t>(p) * half + j) * 8;
                t.wide[at + i] = t.pairs[static_cast<std::size_t>(2 * p) * half + j];
                t.wide[at + 4 + i] = t.pairs[static_cast<std::size_t>(2 * p + 1) * half + j];
            }
        }
    }
    return t;
}

// Unaligned on purpose: source rows come with whatever address and stride the caller has, and tap
// windows begin at any pixel.
inline __m128i load(const void* p) {
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
}

// One output row of the vertical pass: `count` source rows into `out` (src_w x 4 int16).
void vertical_row(const std::uint8_t* const* rows, const std::int16_t* weights,
                  const std::int32_t* pairs, int count, std::size_t row_bytes, std::int16_t* out) {
    const __m128i zero = _mm_setzero_si128();
    // Half of the divisor 256, so the shift below rounds to nearest instead of downwards.
    const __m128i round = _mm_set1_epi32(1 << (VERTICAL_SHIFT - 1));
    std::size_t x = 0;
    for (; x + 16 <= row_bytes; x += 16) {
        __m128i acc0 = round, acc1 = round, acc2 = round, acc3 = round;
        for (int k = 0; k < count; k += 2) {
            const __m128i a = load(rows[k] + x);
            const __m128i b = load(rows[k + 1] + x);
            // Two interleaves give a0 0 b0 0 a1 0 b1 0, that is 16-bit pairs (a, b). pmaddwd then
            // yields a * w0 + b * w1 in one int32, so a must stay first to meet the low weight of
            // the pair.
            const __m128i ab_lo = _mm_unpacklo_epi8(a, b);
            const __m128i ab_hi = _mm_unpackhi_epi8(a, b);
            const __m128i w = _mm_set1_epi32(pairs[k / 2]);
            acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(_mm_unpacklo_epi8(ab_lo, zero), w));
            acc1 = _mm_add_epi32(acc1, _mm_madd_epi16(_mm_unpackhi_epi8(ab_lo, zero), w));
            acc2 = _mm_add_epi32(acc2, _mm_madd_epi16(_mm_unpacklo_epi8(ab_hi, zero), w));
            acc3 = _mm_add_epi32(acc3, _mm_madd_epi16(_mm_unpackhi_epi8(ab_hi, zero), w));
        }
        // The signed pack keeps values below 0 and above 255 << 6. The horizontal pass still needs
        // that overshoot; clamping to a byte here would change the result.
        const __m128i lo = _mm_packs_epi32(_mm_srai_epi32(acc0, VERTICAL_SHIFT),
                                           _mm_srai_epi32(acc1, VERTICAL_SHIFT));
        const __m128i hi = _mm_packs_epi32(_mm_srai_epi32(acc2, VERTICAL_SHIFT),
                                           _mm_srai_epi32(acc3, VERTICAL_SHIFT));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + 8), hi);
    }
    // Up to 15 bytes are left when the width is no multiple of four pixels. Rounding and
    // saturation mirror the vector loop, so a column's result does not depend on which loop
    // handled it.
    for (; x < row_bytes; ++x) {
        int acc = 1 << (VERTICAL_SHIFT - 1);
        for (int k = 0; k < count; ++k) {
            acc += rows[k][x] * weights[k];
        }
        out[x] = static_cast<std::int16_t>(std::clamp(acc >> VERTICAL_SHIFT, -32768, 32767));
    }
}

// One output pixel of the horizontal pass as four int32 sums (R, G, B, A).
inline __m128i horizontal_pixel(const std::int16_t* row, const std::int32_t* pairs, int count) {
    __m128i acc = _mm_set1_epi32(1 << (HORIZONTAL_SHIFT - 1));
    // Reads exactly `count` pixels from `row`. The unpack puts pixel k beside pixel k+1 for each
    // channel, matching the low and high weight of pairs[k / 2].
    for (int k = 0; k < count; k += 2) {
        const __m128i v = load(row + 4 * k);  // pixels k and k+1
        const __m128i interleaved = _mm_unpacklo_epi16(v, _mm_srli_si128(v, 8));
        acc = _mm_add_epi32(acc, _mm_madd_epi16(interleaved, _mm_set1_epi32(pairs[k / 2])));
    }
    return _mm_srai_epi32(acc, HORIZONTAL_SHIFT);
}

// Writes outputs x to dst_w - 1. `x` is a starting point so that the AVX2 version can leave its
// last few pixels to this one; `out` still points at the start of the row.
void horizontal_row(const std::int16_t* row, const Taps& taps, int dst_w, std::uint8_t* out,
                    int x = 0) {
    const int count = taps.count;
    const int half = count / 2;
    for (; x + 4 <= dst_w; x += 4) {
        __m128i p[4];
        for (int i = 0; i < 4; ++i) {
            const int o = x + i;
            p[i] = horizontal_pixel(row + 4 * taps.start[o],
                                    &taps.pairs[static_cast<std::size_t>(o) * half], count);
        }
        // The second pack, signed to unsigned, is where overshoot is finally cut: -3 becomes 0 and
        // 260 becomes 255.
        const __m128i packed =
            _mm_packus_epi16(_mm_packs_epi32(p[0], p[1]), _mm_packs_epi32(p[2], p[3]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x), packed);
    }
    for (; x < dst_w; ++x) {
        const __m128i v = horizontal_pixel(row + 4 * taps.start[x],
                                           &taps.pairs[static_cast<std::size_t>(x) * half], count);
        // Only the low four bytes are stored, as a 16-byte store would run past the end of the
        // row, into another band's rows or beyond the buffer.
        const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(v, v), _mm_setzero_si128());
        const int bytes = _mm_cvtsi128_si32(packed);
        std::memcpy(out + 4 * x, &bytes, 4);
    }
}

// The same two passes on 256-bit registers, for processors with AVX2 (chosen at run time).

template <int Count>
__attribute__((target("avx2"))) void vertical_row_avx2(const std::uint8_t* const* rows,
                                                       const std::int16_t* weights,
                                                       const std::int32_t* pairs, int count,
                                                       std::size_t row_bytes, std::int16_t* out) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i round = _mm256_set1_epi32(1 << (VERTICAL_SHIFT - 1));
    std::size_t x = 0;
    for (; x + 32 <= row_bytes; x += 32) {
        // A positive Count makes the loop bound a constant that the compiler can unroll
        // completely; 0 falls back to the runtime `count`.
        __m256i acc0 = round, acc1 = round, acc2 = round, acc3 = round;
#pragma GCC unroll 8
        for (int k = 0; k < (Count > 0 ? Count : count); k += 2) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k] + x));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k + 1] + x));
            const __m256i ab_lo = _mm256_unpacklo_epi8(a, b);
            const __m256i ab_hi = _mm256_unpackhi_epi8(a, b);
            const __m256i w = _mm256_set1_epi32(pairs[k / 2]);
            acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(_mm256_unpacklo_epi8(ab_lo, zero), w));
            acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(_mm256_unpackhi_epi8(ab_lo, zero), w));
            acc2 = _mm256_add_epi32(acc2, _mm256_madd_epi16(_mm256_unpacklo_epi8(ab_hi, zero), w));
            acc3 = _mm256_add_epi32(acc3, _mm256_madd_epi16(_mm256_unpackhi_epi8(ab_hi, zero), w));
        }
        // Per 128-bit lane: lo holds bytes 0-7 and 16-23, hi bytes 8-15 and 24-31.
        const __m256i lo = _mm256_packs_epi32(_mm256_srai_epi32(acc0, VERTICAL_SHIFT),
                                              _mm256_srai_epi32(acc1, VERTICAL_SHIFT));
        const __m256i hi = _mm256_packs_epi32(_mm256_srai_epi32(acc2, VERTICAL_SHIFT),
                                              _mm256_srai_epi32(acc3, VERTICAL_SHIFT));
        // Selector 0x20 joins the two low lanes into values 0-15, and 0x31 the two high lanes into
        // values 16-31.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x),
                            _mm256_permute2x128_si256(lo, hi, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x + 16),
                            _mm256_permute2x128_si256(lo, hi, 0x31));
    }
    // Fewer than 32 bytes remain. The row pointers are moved on by x and the SSE2 version finishes
    // the row with the same arithmetic. `rest` has 64 slots, which is why Impl allows this path
    // only up to 64 vertical taps.
    if (x < row_bytes) {
        const std::uint8_t* rest[64];
        for (int k = 0; k < count; ++k) {
            rest[k] = rows[k] + x;
        }
        vertical_row(rest, weights, pairs, count, row_bytes - x, out + x);
    }
}

// Rearranges a row of int16 RGBA pixels so that entry i (eight values) holds pixels i and
// i+1 channel by channel, R_i R_i+1 G_i G_i+1 B_i B_i+1 A_i A_i+1: the horizontal pass then
// feeds each pair of taps to pmaddwd straight from memory. `entries` is even.
__attribute__((target("avx2"))) void pair_row_avx2(const std::int16_t* row, int entries,
                                                   std::int16_t* paired) {
    // A step loads pixels i to i+2, so the last one reads one pixel beyond `entries`; the padding
    // of the row buffers covers it.
    for (int i = 0; i < entries; i += 2) {
        const __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(load(row + 4 * i)),
                                                  load(row + 4 * (i + 1)), 1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(paired + 8 * i),
                            _mm256_unpacklo_epi16(v, _mm256_srli_si256(v, 8)));
    }
}

// Output pixels 2p (low lane) and 2p+1 (high lane) as int32 sums, from a paired row.
template <int Count>
__attribute__((target("avx2"))) inline __m256i horizontal_pair_avx2(const std::int16_t* paired,
                                                                    const Taps& taps, int p) {
    const int count = Count > 0 ? Count : taps.count;  // a known count unrolls the taps
    const int half = count / 2;
    // An entry is eight values long and holds two neighbouring pixels, so the loop takes entries
    // start, start + 2, start + 4 and so on. 4 * k into `w` is the same as eight weights per tap
    // pair.
    const std::int16_t* a = paired + 8 * taps.start[2 * p];
    const std::int16_t* b = paired + 8 * taps.start[2 * p + 1];
    const std::int32_t* w = &taps.wide[static_cast<std::size_t>(p) * half * 8];
    __m256i acc = _mm256_set1_epi32(1 << (HORIZONTAL_SHIFT - 1));
#pragma GCC unroll 8
    for (int k = 0; k < count; k += 2) {
        const __m256i v =
            _mm256_inserti128_si256(_mm256_castsi128_si256(load(a + 8 * k)), load(b + 8 * k), 1);
        const __m256i weights = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 4 * k));
        acc = _mm256_add_epi32(acc, _mm256_madd_epi16(v, weights));
    }
    return _mm256_srai_epi32(acc, HORIZONTAL_SHIFT);
}

template <int Count>
__attribute__((target("avx2"))) void horizontal_row_avx2(const std::int16_t* row,
                                                         const std::int16_t* paired,
                                                         const Taps& taps, int dst_w,
                                                         std::uint8_t* out) {
    int x = 0;
    for (; x + 8 <= dst_w; x += 8) {
        const int p = x / 2;
        const __m256i a = horizontal_pair_avx2<Count>(paired, taps, p);      // x, x+1
        const __m256i b = horizontal_pair_avx2<Count>(paired, taps, p + 1);  // x+2, x+3
        const __m256i c = horizontal_pair_avx2<Count>(paired, taps, p + 2);
        const __m256i d = horizontal_pair_avx2<Count>(paired, taps, p + 3);
        // Lanes now hold the even outputs low and the odd ones high: put them back in order.
        const __m256i bytes =
            _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
        // One 32-bit element is one pixel, and they stand as x, x+2, x+4, x+6, x+1, x+3, x+5, x+7.
        // Taking 0, 4, 1, 5, 2, 6, 3, 7 sorts them.
        const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * x),
                            _mm256_permutevar8x32_epi32(bytes, order));
    }
    // At most seven pixels are left. They are computed from the unpaired `row`, which is why both
    // forms are passed in.
    if (x < dst_w) {
        horizontal_row(row, taps, dst_w, out, x);
    }
}

}  // namespace

// The tables and buffer sizes are fixed by the constructor. `mutex` guards generation, remaining
// and stopping; the job fields are written before run() takes that mutex, which makes them visible
// to the workers it wakes.
struct Lanczos3Resizer::Impl {
    int src_w, src_h, dst_w, dst_h;
    Taps horizontal, vertical;
    unsigned thread_count = 1;
    bool avx2 = false;

    // Per band: a row buffer wide enough for the widest tap window, zero-padded, and its
    // paired form for the AVX2 horizontal pass.
    std::vector<std::vector<std::int16_t>> row_buffers;
    // Left empty when AVX2 is not used.
    std::vector<std::vector<std::int16_t>> paired_buffers;
    int paired_entries = 0;

    // The current job, handed to the workers.
    const std::uint8_t* src = nullptr;
    // Bytes between source rows; may be larger than src_w * 4 when the pixels come through
    // resize_bgrx.
    std::size_t src_stride = 0;
    bool from_bgrx = false;
    std::uint8_t* dst = nullptr;

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable done;
    // Counts jobs. A worker compares it with the last number it saw, so it neither repeats a job
    // nor misses one announced before it began to wait.
    std::uint64_t generation = 0;
    // Workers still busy with the current job; the calling thread's own band is not counted.
    unsigned remaining = 0;
    bool stopping = false;
    std::vector<std::thread> workers;

    Impl(int sw, int sh, int dw, int dh, unsigned threads, bool allow_avx2)
        : src_w(sw),
          src_h(sh),
          dst_w(dw),
          dst_h(dh),
          horizontal(make_taps(sw, dw)),
          vertical(make_taps(sh, dh)) {
        __builtin_cpu_init();
        avx2 = allow_avx2 && __builtin_cpu_supports("avx2") && vertical.count <= 64;
        if (threads == 0) {
            // hardware_concurrency() may be 0 when unknown, and the clamp turns that into one
            // thread. 16 hardware threads give 8, cut to 4.
            threads = std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u);
        }
        // A band gets at least 16 output rows where there are that many: a height of 40 allows 40
        // / 16 = 2 threads, a height below 16 only one.
        thread_count = std::clamp(threads, 1u, static_cast<unsigned>(std::max(dh / 16, 1)));
        // Room for the widest window plus padding for the extra pixel that pair_row_avx2 reads.
        // The vertical pass writes just the first src_w * 4 values, so the zeros behind them
        // survive from job to job.
        const std::size_t row_len =
            static_cast<std::size_t>(std::max(src_w, horizontal.count) + horizontal.count) * 4 + 8;
        row_buffers.assign(thread_count, std::vector<std::int16_t>(row_len, 0));
        paired_entries = std::max(src_w, horizontal.count);
        paired_entries += paired_entries % 2;
        if (avx2) {
            paired_buffers.assign(thread_count,
                                  std::vector<std::int16_t>(std::size_t(paired_entries) * 8, 0));
        }
        // Band 0 belongs to the thread that calls run(), so a single-threaded resizer starts no
        // worker.
        for (unsigned band = 1; band < thread_count; ++band) {
            workers.emplace_back([this, band] { work(band); });
        }
    }

    ~Impl() {
        {
            // Set under the mutex, or a worker that had just tested the condition could go to
            // sleep after the notification and never be joined.
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        for (std::thread& t : workers) {
            t.join();
        }
    }

    // Bands meet without gap or overlap because one band's end is the next one's start: 1072 rows
    // in 3 bands split at 357 and 714. Row buffers are picked by band, so bands share nothing they
    // write.
    void band(unsigned index) {
        const int y0 = static_cast<int>(static_cast<long long>(dst_h) * index / thread_count);
        const int y1 = static_cast<int>(static_cast<long long>(dst_h) * (index + 1) / thread_count);
        std::int16_t* row = row_buffers[index].data();
        const std::size_t row_bytes = static_cast<std::size_t>(src_w) * 4;
        std::vector<const std::uint8_t*> rows(static_cast<std::size_t>(vertical.count));
        for (int y = y0; y < y1; ++y) {
            const int start = vertical.start[y];
            for (int k = 0; k < vertical.count; ++k) {
                // Taps past a picture shorter than the window carry weight 0.
                rows[k] =
                    src + static_cast<std::size_t>(std::min(start + k, src_h - 1)) * src_stride;
            }
            const std::size_t at = static_cast<std::size_t>(y) * vertical.count;
            std::uint8_t* out = dst + static_cast<std::size_t>(y) * dst_w * 4;
            if (avx2) {
                // Ten taps is the count for a scale of 1.5, such as 2160 to 1440.
                if (vertical.count == 10) {
                    vertical_row_avx2<10>(rows.data(), &vertical.weights[at],
                                          &vertical.pairs[at / 2], vertical.count, row_bytes, row);
                } else {
                    vertical_row_avx2<0>(rows.data(), &vertical.weights[at],
                                         &vertical.pairs[at / 2], vertical.count, row_bytes, row);
                }
                std::int16_t* paired = paired_buffers[index].data();
                pair_row_avx2(row, paired_entries, paired);
                // Eight taps serve enlarging and scales below 4/3, ten serve scales from 4/3 to
                // below 5/3; steeper scales take the runtime count.
                switch (horizontal.count) {
                    case 8:
                        horizontal_row_avx2<8>(row, paired, horizontal, dst_w, out);
                        break;
                    case 10:
                        horizontal_row_avx2<10>(row, paired, horizontal, dst_w, out);
                        break;
                    default:
                        horizontal_row_avx2<0>(row, paired, horizontal, dst_w, out);
                        break;
                }
            } else {
                vertical_row(rows.data(), &vertical.weights[at], &vertical.pairs[at / 2],
                             vertical.count, row_bytes, row);
                horizontal_row(row, horizontal, dst_w, out);
            }
            // The filter treats all four channels alike, so exchanging them afterwards gives the
            // same colours, and on the output's pixels instead of the source's.
            if (from_bgrx) {
                // The channels were filtered in the platform's order; the row is still in L1.
                screen::bgrx_to_rgba(out, static_cast<std::size_t>(dst_w) * 4, out,
                                     static_cast<std::size_t>(dst_w), 1);
            }
        }
    }

    void work(unsigned index) {
        std::uint64_t seen = 0;
        for (;;) {
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return stopping || generation != seen; });
                if (stopping) {
                    return;
                }
                seen = generation;
            }
            // Done without the mutex; holding it would make the bands run one after another.
            band(index);
            {
                std::lock_guard lock(mutex);
                if (--remaining == 0) {
                    done.notify_one();
                }
            }
        }
    }

    void run() {
        {
            std::lock_guard lock(mutex);
            // Set together with the new generation under one lock, so no worker can count down
            // from an old value.
            remaining = thread_count - 1;
            ++generation;
        }
        wake.notify_all();
        band(0);
        std::unique_lock lock(mutex);
        // The bands read and write the caller's memory, so run() may not return before the last
        // worker is done.
        done.wait(lock, [&] { return remaining == 0; });
    }
};

Lanczos3Resizer::Lanczos3Resizer(std::uint32_t src_w, std::uint32_t src_h, std::uint32_t dst_w,
                                 std::uint32_t dst_h, unsigned threads, bool allow_avx2)
    : impl_(std::make_unique<Impl>(static_cast<int>(src_w), static_cast<int>(src_h),
                                   static_cast<int>(dst_w), static_cast<int>(dst_h), threads,
                                   allow_avx2)) {}

// Defined here because the unique_ptr can only destroy Impl where its definition is known.
Lanczos3Resizer::~Lanczos3Resizer() = default;

unsigned Lanczos3Resizer::threads() const {
    return impl_->thread_count;
}

bool Lanczos3Resizer::uses_avx2() const {
    return impl_->avx2;
}

// Buffers may be larger than needed; rows are taken as tightly packed from the front. When one is
// too small, nothing is written.
Result<void> Lanczos3Resizer::resize(std::span<const std::uint8_t> src,
                                     std::span<std::uint8_t> dst) {
    const std::size_t need_src = static_cast<std::size_t>(impl_->src_w) * impl_->src_h * 4;
    const std::size_t need_dst = static_cast<std::size_t>(impl_->dst_w) * impl_->dst_h * 4;
    if (src.size() < need_src || dst.size() < need_dst) {
        return fail(fmt::format("크기 조정 버퍼가 작습니다({} < {} 또는 {} < {})", src.size(),
                                need_src, dst.size(), need_dst));
    }
    impl_->src = src.data();
    impl_->src_stride = static_cast<std::size_t>(impl_->src_w) * 4;
    impl_->from_bgrx = false;
    impl_->dst = dst.data();
    impl_->run();
    return {};
}

}  // namespace helper::capture

namespace helper::capture {

// No source length is passed, so only the stride can be checked: the caller must make src_h rows
// readable at that stride for the whole call.
Result<void> Lanczos3Resizer::resize_bgrx(const std::uint8_t* src, std::size_t stride,
                                          std::span<std::uint8_t> dst) {
    const std::size_t need_dst = static_cast<std::size_t>(impl_->dst_w) * impl_->dst_h * 4;
    if (src == nullptr || stride < static_cast<std::size_t>(impl_->src_w) * 4 ||
        dst.size() < need_dst) {
        return fail(fmt::format("크기 조정 입력이 맞지 않습니다(행 간격 {}, 출력 {} < {})", stride,
                                dst.size(), need_dst));
    }
    impl_->src = src;
    impl_->dst = dst.data();
    impl_->src_stride = stride;
    impl_->from_bgrx = true;
    impl_->run();
    return {};
}

}  // namespace helper::capture

#include "capture/capture_loop.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "capture/capture_thread.h"
#include "capture/lanczos_resizer.h"
#include "common/log.h"
#include "encoder/hardware/hardware_encoder.h"
#include "encoder/software_encoder.h"

namespace helper::capture {
namespace {

using Clock = std::chrono::steady_clock;

// Clearing the lowest bit rounds down to even, 1081 to 1080. 0 and 1 both become 0 that way and
// are raised to 2.
std::uint32_t even_at_least_two(std::uint32_t v) {
    v &= ~std::uint32_t{1};
    return v < 3 ? 2 : v;
}

// Cuts off the fraction, so 1.99 seconds count as 1 and an interval of 2 is reached only once it
// has fully passed.
std::int64_t whole_seconds(Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

// The channels and flags of one run, as capture_thread was given them.
struct LoopIo {
    const FrameSender& frames;
    const StreamContext& stream;
};

// A picture ready for the encoder: RGBA packed at the encode size, or the grabber's own
// B, G, R, X pixels with rows `stride` bytes apart.
struct Picture {
    std::span<std::uint8_t> bytes;
    std::size_t stride = 0;
    bool bgrx = false;
};

// The screen side of a run: the grabber, the capture buffer, the scaler and the work buffer,
// declared in the reverse order of their release.
class PictureSource {
  public:
    PictureSource(std::unique_ptr<screen::ScreenGrabber> grabber, EncodeSize enc,
                  unsigned resize_threads)
        : grabber_(std::move(grabber)),
          w_(static_cast<std::uint32_t>(grabber_->width())),
          h_(static_cast<std::uint32_t>(grabber_->height())),
          enc_(enc),
          scaled_(enc.width != w_ || enc.height != h_),
          lends_native_(grabber_->lends_native_pixels()) {
        // An unscaled picture is marked and encoded in the capture buffer or the grabber's
        // lent pixels themselves: the next grab rewrites all of it, so a copy would only cost
        // time.
        if (scaled_) {
            scaler_.emplace(w_, h_, enc_.width, enc_.height, resize_threads);
            work_.assign(packed_bytes(), 0);
        }
    }

    Result<void> grab() {
        native_.reset();
        if (!lends_native_) {
            return grabber_->grab(capture_buffer_);
        }
        auto lent = grabber_->grab_native();
        if (!lent) {
            return fail(std::move(lent.error()));
        }
        native_ = *lent;
        return {};
    }

    // The last grab scaled or taken as it is; nothing when it is too short or the scaler fails.
    // Where the grabber lends its own pixels, the scaler or the encoder reads them straight
    // (both convert on the way: the same bytes, one pass over the screen less).
    std::optional<Picture> prepare() {
        const std::size_t packed_stride = std::size_t{enc_.width} * 4;
        if (native_ && !scaled_) {
            // Marked and encoded in the lent pixels themselves.
            const std::size_t stride = native_->stride;
            return Picture{std::span(native_->data, stride * (h_ - 1) + std::size_t{w_} * 4),
                           stride, true};
        }
        if (native_) {
            if (!scaler_->resize_bgrx(native_->data, native_->stride, work_)) {
                return std::nullopt;
            }
            return Picture{work_, packed_stride};
        }
        if (scaled_) {
            if (capture_buffer_.size() < std::size_t{w_} * h_ * 4 ||
                !scaler_->resize(capture_buffer_, work_)) {
                return std::nullopt;
            }
            return Picture{work_, packed_stride};
        }
        if (capture_buffer_.size() < packed_bytes()) {
            return std::nullopt;
        }
        return Picture{std::span(capture_buffer_).first(packed_bytes()), packed_stride};
    }

    // Paints the pointer where it is now, scaled to the picture; nothing when it is off screen.
    void mark_pointer(const Picture& picture) {
        const auto pointer = grabber_->cursor_position();
        if (!pointer) {
            return;
        }
        const std::int64_t px = std::int64_t{pointer->x} - grabber_->origin_x();
        const std::int64_t py = std::int64_t{pointer->y} - grabber_->origin_y();
        if (px >= 0 && px < std::int64_t{w_} && py >= 0 && py < std::int64_t{h_}) {
            const std::uint64_t x = static_cast<std::uint64_t>(px) * enc_.width / std::max(w_, 1u);
            const std::uint64_t y = static_cast<std::uint64_t>(py) * enc_.height / std::max(h_, 1u);
            draw_pointer(picture.bytes, picture.stride, enc_.width, enc_.height, x, y);
        }
    }

  private:
    std::size_t packed_bytes() const { return std::size_t{enc_.width} * enc_.height * 4; }

    std::unique_ptr<screen::ScreenGrabber> grabber_;
    std::uint32_t w_;
    std::uint32_t h_;
    EncodeSize enc_;
    bool scaled_;
    bool lends_native_;
    std::vector<std::uint8_t> capture_buffer_;
    std::optional<Lanczos3Resizer> scaler_;
    std::vector<std::uint8_t> work_;
    std::optional<screen::NativePixels> native_;
};

// The encoder of a run: the hardware encoder when it is asked for and opens, else the software
// encoder; a hardware encoder that delivers nothing for a whole window gives way to software.
class ActiveEncoder {
  public:
    // Sends the label line; fails only when the software encoder cannot be created.
    static Result<ActiveEncoder> choose(EncodeSize enc, const CaptureDeps& deps,
                                        const DiagSender& diag) {
        std::optional<std::string> hardware_failure;
        if (deps.try_hardware()) {
            if (auto opened = deps.open_hardware_encoder(enc.width, enc.height)) {
                send_diag(diag, fmt::format("하드웨어 인코더 사용: {}", opened->name));
                return ActiveEncoder(std::move(opened->encoder), true, enc);
            } else {
                hardware_failure = opened.error().full_text();
            }
        }
        auto created = deps.create_software_encoder(enc.width, enc.height);
        if (!created) {
            return fail(std::move(created.error()).context("인코더를 만들지 못했습니다"));
        }
        send_diag(diag, hardware_failure ? fmt::format("소프트웨어 인코더 사용(하드웨어 불가: {})",
                                                       *hardware_failure)
                                         : std::string("소프트웨어 인코더 사용"));
        return ActiveEncoder(std::move(*created), false, enc);
    }

    encoder::VideoEncoder& get() { return *encoder_; }
    bool hardware() const { return hardware_; }

    // At the end of a window that sent `sent` frames. A failed switch keeps the old encoder;
    // the next silent window tries again.
    void replace_if_silent(std::uint64_t sent, const CaptureDeps& deps, const DiagSender& diag) {
        if (!hardware_ || sent != 0) {
            return;
        }
        send_diag(diag, "하드웨어 인코더가 프레임을 내지 못했습니다. 소프트웨어로 전환합니다");
        auto created = deps.create_software_encoder(enc_.width, enc_.height);
        if (!created) {
            send_diag(diag, fmt::format("소프트웨어 전환 실패: {}", created.error().full_text()));
            return;
        }
        encoder_.reset();
        encoder_ = std::move(*created);
        send_diag(diag, "소프트웨어 인코더로 전환 완료");
        hardware_ = false;
    }

  private:
    ActiveEncoder(std::unique_ptr<encoder::VideoEncoder> encoder, bool hardware, EncodeSize enc)
        : encoder_(std::move(encoder)), hardware_(hardware), enc_(enc) {}

    std::unique_ptr<encoder::VideoEncoder> encoder_;
    bool hardware_;
    EncodeSize enc_;
};

// Throughput in windows of STATS_INTERVAL: grabs and accepted frames per window, failed grabs
// since the start of the run.
class StatsWindow {
  public:
    explicit StatsWindow(Clock::time_point now) : start_(now - FIRST_WINDOW_HEAD_START) {}

    // Reports the first failed grab and every FAILURE_REPORT_PERIOD-th.
    void count_failure(const Error& error, const DiagSender& diag) {
        ++capture_failures_;
        if (capture_failures_ == 1 || capture_failures_ % FAILURE_REPORT_PERIOD == 0) {
            send_diag(diag, fmt::format("화면 캡처 실패 {}회째: {}", capture_failures_,
                                        error.full_text()));
        }
    }
    void count_grab() { ++captured_; }
    void count_sent() { ++sent_; }
    std::uint64_t sent() const { return sent_; }

    bool due(Clock::time_point now) const {
        return whole_seconds(now - start_) >= STATS_INTERVAL.count();
    }

    void report(Clock::time_point now, bool hardware, const DiagSender& diag) const {
        const double elapsed = std::chrono::duration<double>(now - start_).count();
        const double capture_rate = static_cast<double>(captured_) / elapsed;
        const double send_rate = static_cast<double>(sent_) / std::max(elapsed, 0.001);
        send_diag(diag,
                  fmt::format("처리량 — 캡처 {}fps, 전송 {}fps ({}) (누적 전송 {}, "
                              "캡처실패 {})",
                              round_half_even(capture_rate), round_half_even(send_rate),
                              hardware ? "하드웨어" : "소프트웨어", sent_, capture_failures_));
    }

    void restart(Clock::time_point now) {
        start_ = now;
        captured_ = 0;
        sent_ = 0;
    }

  private:
    Clock::time_point start_;
    std::uint64_t captured_ = 0;
    std::uint64_t sent_ = 0;
    std::uint64_t capture_failures_ = 0;
};

// The window's report and the encoder's check come with the grab that closes the window; that
// grab stays counted in the old window.
void close_window_if_due(StatsWindow& stats, ActiveEncoder& encoder, const CaptureDeps& deps,
                         const DiagSender& diag) {
    if (!stats.due(deps.now())) {
        return;
    }
    stats.report(deps.now(), encoder.hardware(), diag);
    encoder.replace_if_silent(stats.sent(), deps, diag);
    stats.restart(deps.now());
}

// Forces a keyframe when one was asked for, or else when KEYFRAME_INTERVAL has passed since
// the last one the loop forced.
void decide_keyframe(const KeyframeFlag& keyframe, encoder::VideoEncoder& encoder,
                     Clock::time_point& last_keyframe, Clock::time_point now) {
    if (keyframe->take() || whole_seconds(now - last_keyframe) >= KEYFRAME_INTERVAL.count()) {
        encoder.request_keyframe();
        last_keyframe = now;
    }
}

enum class FrameEnd { Next, QueueClosed };

// Encodes the picture and offers the frame to the queue without waiting; a full queue drops it.
FrameEnd encode_and_offer(encoder::VideoEncoder& encoder, const Picture& picture,
                          Clock::time_point captured_at, StatsWindow& stats, const LoopIo& io) {
    auto encoded = picture.bgrx ? encoder.encode_bgrx(picture.bytes, picture.stride)
                                : encoder.encode(picture.bytes);
    if (!encoded) {
        logging::warn(logging::TARGET_CAPTURE, fmt::format("인코딩 실패(한 프레임 건너뜀): {}",
                                                           encoded.error().outermost()));
        return FrameEnd::Next;
    }
    if (encoded->empty()) {
        return FrameEnd::Next;
    }
    switch (io.frames.try_send(EncodedFrame{std::move(*encoded), captured_at})) {
        case SendResult::Ok:
            stats.count_sent();
            break;
        case SendResult::Full:
            break;
        case SendResult::Closed:
            return FrameEnd::QueueClosed;
    }
    return FrameEnd::Next;
}

// Sleeps what is left of FRAME_INTERVAL since `started`; an iteration that took longer goes
// on at once.
void pace(Clock::time_point started, const CaptureDeps& deps) {
    const Clock::duration spent = deps.now() - started;
    if (spent <= FRAME_INTERVAL) {
        deps.sleep(std::chrono::duration_cast<std::chrono::nanoseconds>(FRAME_INTERVAL - spent));
    }
}

// One iteration: grab, count, close the statistics window when due, prepare the picture, draw
// the pointer, decide on a keyframe, encode and offer the frame, pace. A failed grab or a
// skipped picture pauses FRAME_INTERVAL instead.
FrameEnd capture_frame(PictureSource& source, ActiveEncoder& encoder, StatsWindow& stats,
                       Clock::time_point& last_keyframe, const LoopIo& io,
                       const CaptureDeps& deps) {
    const Clock::time_point started = deps.now();
    if (auto grabbed = source.grab(); !grabbed) {
        stats.count_failure(grabbed.error(), io.stream.diag);
        deps.sleep(FRAME_INTERVAL);
        return FrameEnd::Next;
    }
    stats.count_grab();
    close_window_if_due(stats, encoder, deps, io.stream.diag);

    const std::optional<Picture> picture = source.prepare();
    if (!picture) {
        deps.sleep(FRAME_INTERVAL);
        return FrameEnd::Next;
    }
    source.mark_pointer(*picture);
    decide_keyframe(io.stream.keyframe, encoder.get(), last_keyframe, deps.now());
    if (encode_and_offer(encoder.get(), *picture, started, stats, io) == FrameEnd::QueueClosed) {
        return FrameEnd::QueueClosed;
    }
    pace(started, deps);
    return FrameEnd::Next;
}

// One run of the loop after the grabber is open. Locals are declared in the reverse order of
// their release at the end: encoder, then the picture source (work buffer, scaler, capture
// buffer, grabber).
Result<void> run(std::unique_ptr<screen::ScreenGrabber> grabber, const LoopIo& io,
                 const CaptureDeps& deps) {
    const auto w = static_cast<std::uint32_t>(grabber->width());
    const auto h = static_cast<std::uint32_t>(grabber->height());
    const EncodeSize enc = encode_size(w, h);
    send_diag(io.stream.diag, fmt::format("화면 캡처 {}x{} -> 인코딩 {}x{} @ {}fps", w, h,
                                          enc.width, enc.height, STREAM_FPS));

    // The clocks start before the encoder is chosen: its opening counts towards the first
    // keyframe period and the first window.
    Clock::time_point last_keyframe = deps.now();
    StatsWindow stats(deps.now());
    PictureSource source(std::move(grabber), enc, deps.resize_threads);
    auto encoder = ActiveEncoder::choose(enc, deps, io.stream.diag);
    if (!encoder) {
        return fail(std::move(encoder.error()));
    }

    while (io.stream.running->is_set()) {
        if (capture_frame(source, *encoder, stats, last_keyframe, io, deps) ==
            FrameEnd::QueueClosed) {
            send_diag(io.stream.diag, "전송 큐가 닫힘(화면 연결 종료)");
            return {};
        }
    }
    return {};
}

// Runs until RunningFlag is cleared or FrameQueue closes (no error), or fails at the start
// (grabber, software encoder). Releases `frames` whatever the outcome.
Result<void> capture_loop(FrameSender frames, const StreamContext& stream,
                          const CaptureDeps& deps) {
    Result<void> result;
    if (auto grabber = deps.open_grabber()) {
        result = run(std::move(*grabber), LoopIo{frames, stream}, deps);
    } else {
        result = fail(std::move(grabber.error()));
    }
    frames.reset();
    return result;
}

}  // namespace

// Only the width sets the scale: 3440x1440 becomes 2560 wide and 1440 * 2560 / 3440 = 1071.6,
// rounded to 1072, high. A screen within the limit is only made even, 1366x769 to 1366x768.
EncodeSize encode_size(std::uint32_t w, std::uint32_t h) {
    std::uint32_t scaled_w = w;
    std::uint32_t scaled_h = h;
    if (w > MAX_ENCODE_WIDTH) {
        const double height = std::round(h * (static_cast<double>(MAX_ENCODE_WIDTH) / w));
        // Limits the value to the range of the target type, because converting a double outside it
        // is undefined.
        scaled_h = static_cast<std::uint32_t>(std::clamp(height, 0.0, 4294967295.0));
        scaled_w = MAX_ENCODE_WIDTH;
    }
    return {even_at_least_two(scaled_w), even_at_least_two(scaled_h)};
}

std::uint64_t round_half_even(double value) {
    // Written as a negated comparison so that NaN returns 0 too; the conversion to an integer
    // below must not see it.
    if (!(value > 0.0)) {
        return 0;
    }
    const double floor = std::floor(value);
    const double fraction = value - floor;
    auto result = static_cast<std::uint64_t>(floor);
    if (fraction > 0.5 || (fraction == 0.5 && result % 2 == 1)) {
        ++result;
    }
    return result;
}

void draw_pointer(std::span<std::uint8_t> pixels, std::size_t stride, std::uint32_t width,
                  std::uint32_t height, std::uint64_t x, std::uint64_t y) {
    for (std::size_t r = 0; r < CURSOR_ARROW.size(); ++r) {
        const std::uint64_t py = y + r;
        if (py >= height) {
            break;
        }
        const std::string_view row = CURSOR_ARROW[r];
        for (std::size_t c = 0; c < row.size(); ++c) {
            const std::uint64_t px = x + c;
            if (px >= width || row[c] == ' ') {
                continue;
            }
            const std::uint8_t level = row[c] == 'X' ? 0 : 255;
            std::uint8_t* p = &pixels[py * stride + px * 4];
            p[0] = p[1] = p[2] = level;
            p[3] = 255;
        }
    }
}

bool hardware_requested() {
    const char* value = std::getenv("NORV_TRY_HARDWARE");
    return value != nullptr && std::string_view(value) == "1";
}

CaptureDeps default_capture_deps() {
    CaptureDeps deps;
    deps.open_grabber = [] { return screen::ScreenGrabber::open(); };
    deps.create_software_encoder =
        [](std::uint32_t w, std::uint32_t h) -> Result<std::unique_ptr<encoder::VideoEncoder>> {
        auto created = encoder::SoftwareEncoder::create(w, h);
        if (!created) {
            return fail(std::move(created.error()));
        }
        // Moves the concrete encoder into a pointer to the interface, so that the loop treats both
        // kinds alike.
        return std::unique_ptr<encoder::VideoEncoder>(std::move(*created));
    };
    deps.open_hardware_encoder = [](std::uint32_t w, std::uint32_t h) -> Result<OpenedEncoder> {
        auto opened = encoder::HardwareEncoder::open(w, h);
        if (!opened) {
            return fail(std::move(opened.error()));
        }
        return OpenedEncoder{std::move(opened->encoder), std::move(opened->name)};
    };
    deps.try_hardware = hardware_requested;
    deps.now = [] { return Clock::now(); };
    deps.sleep = [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); };
    return deps;
}

void capture_thread(FrameSender frames, StreamContext stream, const CaptureDeps& deps) {
    auto result = capture_loop(std::move(frames), stream, deps);
    stream.running.reset();
    send_diag(stream.diag, fmt::format("화면 캡처 스레드 종료 — {}",
                                       result ? std::string("정상 종료(중단 요청)")
                                              : "오류로 중단: " + result.error().full_text()));
    stream.diag.reset();
    stream.keyframe.reset();
}

}  // namespace helper::capture

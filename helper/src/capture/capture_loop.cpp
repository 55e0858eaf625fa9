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

std::uint32_t even_at_least_two(std::uint32_t v) {
    v &= ~std::uint32_t{1};
    return v < 3 ? 2 : v;
}

std::int64_t whole_seconds(Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

// One run of the loop after the grabber is open. Locals are declared in the reverse order of
// their release at the end: encoder, work buffer, scaler, capture buffer, grabber.
Result<void> run(std::unique_ptr<screen::ScreenGrabber> grabber, const FrameSender& frames,
                 const RunningFlag& running, const DiagSender& diag, const KeyframeFlag& keyframe,
                 const CaptureDeps& deps) {
    const auto w = static_cast<std::uint32_t>(grabber->width());
    const auto h = static_cast<std::uint32_t>(grabber->height());
    const EncodeSize enc = encode_size(w, h);
    send_diag(diag, fmt::format("화면 캡처 {}x{} -> 인코딩 {}x{} @ {}fps", w, h, enc.width,
                                enc.height, STREAM_FPS));

    Clock::time_point last_keyframe = deps.now();
    Clock::time_point window_start = deps.now() - FIRST_WINDOW_HEAD_START;
    std::uint64_t captured = 0;
    std::uint64_t sent = 0;
    std::uint64_t capture_failures = 0;

    std::vector<std::uint8_t> capture_buffer;
    const bool scaled = enc.width != w || enc.height != h;
    const bool lends_native = grabber->lends_native_pixels();
    std::optional<Lanczos3Resizer> scaler;
    if (scaled) {
        scaler.emplace(w, h, enc.width, enc.height, deps.resize_threads);
    }
    // An unscaled picture is marked and encoded in the capture buffer or the grabber's lent
    // pixels themselves: the next grab rewrites all of it, so a copy would only cost time.
    const std::size_t work_bytes = std::size_t{enc.width} * enc.height * 4;
    std::vector<std::uint8_t> work(scaled ? work_bytes : 0, 0);

    std::unique_ptr<encoder::VideoEncoder> video_encoder;
    bool hardware = false;
    std::string label;
    std::optional<std::string> hardware_failure;
    if (deps.try_hardware()) {
        if (auto opened = deps.open_hardware_encoder(enc.width, enc.height)) {
            video_encoder = std::move(opened->encoder);
            hardware = true;
            label = fmt::format("하드웨어 인코더 사용: {}", opened->name);
        } else {
            hardware_failure = opened.error().full_text();
        }
    }
    if (!hardware) {
        auto created = deps.create_software_encoder(enc.width, enc.height);
        if (!created) {
            return fail(std::move(created.error()).context("인코더를 만들지 못했습니다"));
        }
        video_encoder = std::move(*created);
        label = hardware_failure
                    ? fmt::format("소프트웨어 인코더 사용(하드웨어 불가: {})", *hardware_failure)
                    : std::string("소프트웨어 인코더 사용");
    }
    send_diag(diag, std::move(label));

    while (running->load()) {
        const Clock::time_point iteration_start = deps.now();

        // Where the grabber lends its own pixels, the scaler or the encoder reads them
        // straight (both convert on the way: the same bytes, one pass over the screen less).
        std::optional<screen::NativePixels> native;
        Result<void> grabbed;
        if (lends_native) {
            if (auto lent = grabber->grab_native()) {
                native = *lent;
            } else {
                grabbed = fail(std::move(lent.error()));
            }
        } else {
            grabbed = grabber->grab(capture_buffer);
        }
        if (!grabbed) {
            ++capture_failures;
            if (capture_failures == 1 || capture_failures % FAILURE_REPORT_PERIOD == 0) {
                send_diag(diag, fmt::format("화면 캡처 실패 {}회째: {}", capture_failures,
                                            grabbed.error().full_text()));
            }
            deps.sleep(FRAME_INTERVAL);
            continue;
        }
        ++captured;

        if (whole_seconds(deps.now() - window_start) >= STATS_INTERVAL.count()) {
            const double elapsed = std::chrono::duration<double>(deps.now() - window_start).count();
            const double capture_rate = static_cast<double>(captured) / elapsed;
            const double send_rate = static_cast<double>(sent) / std::max(elapsed, 0.001);
            send_diag(diag,
                      fmt::format("처리량 — 캡처 {}fps, 전송 {}fps ({}) (누적 전송 {}, "
                                  "캡처실패 {})",
                                  round_half_even(capture_rate), round_half_even(send_rate),
                                  hardware ? "하드웨어" : "소프트웨어", sent, capture_failures));
            if (hardware && sent == 0) {
                send_diag(diag,
                          "하드웨어 인코더가 프레임을 내지 못했습니다. 소프트웨어로 전환합니다");
                if (auto created = deps.create_software_encoder(enc.width, enc.height)) {
                    video_encoder.reset();
                    video_encoder = std::move(*created);
                    send_diag(diag, "소프트웨어 인코더로 전환 완료");
                    hardware = false;
                } else {
                    send_diag(diag,
                              fmt::format("소프트웨어 전환 실패: {}", created.error().full_text()));
                }
            }
            window_start = deps.now();
            captured = 0;
            sent = 0;
        }

        bool prepared = false;
        std::span<std::uint8_t> picture;
        std::size_t stride = std::size_t{enc.width} * 4;
        const bool bgrx = native && !scaled;
        if (bgrx) {
            // Marked and encoded in the lent pixels themselves.
            stride = native->stride;
            picture = std::span(native->data, stride * (h - 1) + std::size_t{w} * 4);
            prepared = true;
        } else if (native) {
            prepared = scaler->resize_bgrx(native->data, native->stride, work).has_value();
            picture = work;
        } else if (scaled) {
            prepared = capture_buffer.size() >= std::size_t{w} * h * 4 &&
                       scaler->resize(capture_buffer, work).has_value();
            picture = work;
        } else if (capture_buffer.size() >= work_bytes) {
            picture = std::span(capture_buffer).first(work_bytes);
            prepared = true;
        }
        if (!prepared) {
            deps.sleep(FRAME_INTERVAL);
            continue;
        }

        if (const auto pointer = grabber->cursor_position()) {
            const std::int64_t px = std::int64_t{pointer->x} - grabber->origin_x();
            const std::int64_t py = std::int64_t{pointer->y} - grabber->origin_y();
            if (px >= 0 && px < std::int64_t{w} && py >= 0 && py < std::int64_t{h}) {
                const std::uint64_t x =
                    static_cast<std::uint64_t>(px) * enc.width / std::max(w, 1u);
                const std::uint64_t y =
                    static_cast<std::uint64_t>(py) * enc.height / std::max(h, 1u);
                draw_pointer(picture, stride, enc.width, enc.height, x, y);
            }
        }

        const Clock::time_point decision_time = deps.now();
        if (take_flag(keyframe) ||
            whole_seconds(decision_time - last_keyframe) >= KEYFRAME_INTERVAL.count()) {
            video_encoder->request_keyframe();
            last_keyframe = decision_time;
        }

        if (auto encoded =
                bgrx ? video_encoder->encode_bgrx(picture, stride) : video_encoder->encode(picture);
            !encoded) {
            logging::warn(logging::TARGET_CAPTURE, fmt::format("인코딩 실패(한 프레임 건너뜀): {}",
                                                               encoded.error().outermost()));
        } else if (!encoded->empty()) {
            switch (frames.try_send(EncodedFrame{std::move(*encoded)})) {
                case SendResult::Ok:
                    ++sent;
                    break;
                case SendResult::Full:
                    break;
                case SendResult::Closed:
                    send_diag(diag, "전송 큐가 닫힘(화면 연결 종료)");
                    return {};
            }
        }

        const Clock::duration spent = deps.now() - iteration_start;
        if (spent <= FRAME_INTERVAL) {
            deps.sleep(
                std::chrono::duration_cast<std::chrono::nanoseconds>(FRAME_INTERVAL - spent));
        }
    }
    return {};
}

}  // namespace

EncodeSize encode_size(std::uint32_t w, std::uint32_t h) {
    std::uint32_t scaled_w = w;
    std::uint32_t scaled_h = h;
    if (w > MAX_ENCODE_WIDTH) {
        const double height = std::round(h * (static_cast<double>(MAX_ENCODE_WIDTH) / w));
        scaled_h = static_cast<std::uint32_t>(std::clamp(height, 0.0, 4294967295.0));
        scaled_w = MAX_ENCODE_WIDTH;
    }
    return {even_at_least_two(scaled_w), even_at_least_two(scaled_h)};
}

std::uint64_t round_half_even(double value) {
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

Result<void> capture_loop(FrameSender frames, RunningFlag running, const DiagSender& diag,
                          const KeyframeFlag& keyframe, const CaptureDeps& deps) {
    Result<void> result;
    if (auto grabber = deps.open_grabber()) {
        result = run(std::move(*grabber), frames, running, diag, keyframe, deps);
    } else {
        result = fail(std::move(grabber.error()));
    }
    running.reset();
    frames.reset();
    return result;
}

Result<void> capture_loop(FrameSender frames, RunningFlag running, const DiagSender& diag,
                          const KeyframeFlag& keyframe) {
    return capture_loop(std::move(frames), std::move(running), diag, keyframe,
                        default_capture_deps());
}

void capture_thread(FrameSender frames, RunningFlag running, DiagSender diag, KeyframeFlag keyframe,
                    const CaptureDeps& deps) {
    auto result = capture_loop(std::move(frames), std::move(running), diag, keyframe, deps);
    send_diag(diag, fmt::format("화면 캡처 스레드 종료 — {}",
                                result ? std::string("정상 종료(중단 요청)")
                                       : "오류로 중단: " + result.error().full_text()));
    diag.reset();
    keyframe.reset();
}

void capture_thread(FrameSender frames, RunningFlag running, DiagSender diag,
                    KeyframeFlag keyframe) {
    capture_thread(std::move(frames), std::move(running), std::move(diag), std::move(keyframe),
                   default_capture_deps());
}

}  // namespace helper::capture

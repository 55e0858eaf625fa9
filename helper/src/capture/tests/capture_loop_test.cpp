#include "capture/capture_loop.h"
#include "capture/capture_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/log.h"
#include "encoder/hardware/hardware_encoder.h"
#include "encoder/software_encoder.h"

namespace helper::capture {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// ---- Pure rules ---------------------------------------------------------------------------

struct SizeCase {
    std::uint32_t w, h, enc_w, enc_h;
};
class EncodeSizeRule : public ::testing::TestWithParam<SizeCase> {};
// The expected sizes fit a width capped at 2560 and a height scaled along, rounded to nearest,
// then lowered to even, but at least 2. 3440x1440 gives 1071.6, so 1072; 2561x1600 gives 1599.4,
// so 1599 and then 1598; 7680x3 gives 1, raised to 2.
TEST_P(EncodeSizeRule, CapsTheWidthAndEvensBothSides) {
    const auto [w, h, enc_w, enc_h] = GetParam();
    EXPECT_EQ(encode_size(w, h), (EncodeSize{enc_w, enc_h}));
}
INSTANTIATE_TEST_SUITE_P(
    , EncodeSizeRule,
    ::testing::Values(SizeCase{3840, 2160, 2560, 1440}, SizeCase{3440, 1440, 2560, 1072},
                      SizeCase{2561, 1600, 2560, 1598}, SizeCase{1920, 1080, 1920, 1080},
                      SizeCase{1365, 767, 1364, 766}, SizeCase{1, 1, 2, 2},
                      SizeCase{2560, 2881, 2560, 2880}, SizeCase{7680, 3, 2560, 2}));

struct RoundCase {
    double value;
    std::uint64_t rounded;
};
class RateRounding : public ::testing::TestWithParam<RoundCase> {};
// Exact halves separate this rule from ordinary rounding: 14.5 must go down to 14 while 15.5 goes
// up to 16. The value 15.151 is what 76 frames in 5.016 s come to.
TEST_P(RateRounding, TiesGoToTheEvenNeighbour) {
    EXPECT_EQ(round_half_even(GetParam().value), GetParam().rounded);
}
INSTANTIATE_TEST_SUITE_P(, RateRounding,
                         ::testing::Values(RoundCase{14.5, 14}, RoundCase{15.5, 16},
                                           RoundCase{2.5, 2}, RoundCase{0.5, 0},
                                           RoundCase{15.151, 15}, RoundCase{6.6, 7},
                                           RoundCase{0.0, 0}));

struct EnvCase {
    const char* value;  // null: unset
    bool hardware;
};
class HardwareRequest : public ::testing::TestWithParam<EnvCase> {};
// Near misses such as " 1", "01" and "true" must count as no, just like an unset or empty
// variable.
TEST_P(HardwareRequest, OnlyExactlyOneAsksForHardware) {
    if (GetParam().value == nullptr) {
        ::unsetenv("NORV_TRY_HARDWARE");
    } else {
        ::setenv("NORV_TRY_HARDWARE", GetParam().value, 1);
    }
    // The environment belongs to the whole process, so the variable is removed again below for the
    // tests that follow.
    EXPECT_EQ(hardware_requested(), GetParam().hardware);
    ::unsetenv("NORV_TRY_HARDWARE");
}
INSTANTIATE_TEST_SUITE_P(, HardwareRequest,
                         ::testing::Values(EnvCase{nullptr, false}, EnvCase{"1", true},
                                           EnvCase{"0", false}, EnvCase{"true", false},
                                           EnvCase{" 1", false}, EnvCase{"01", false},
                                           EnvCase{"", false}));

// ---- A scripted run on a virtual clock ----------------------------------------------------

enum class Outcome { Frame, Empty, Error };

struct Script {
    // Grabber
    screen::CaptureArea area{0, 0, 64, 32};
    bool fail_grabs = false;
    bool lend_native = false;  // offers its own B, G, R, X pixels
    std::size_t short_by = 0;  // bytes missing from every grabbed picture
    std::optional<screen::ScreenPoint> pointer;
    std::uint8_t background[4] = {40, 80, 120, 255};
    std::optional<Error> open_error;
    int grabs = 0;
    int native_grabs = 0;
    int bgrx_encodes = 0;  // pictures handed to the encoder in the grabber's own pixels
    Clock::duration grab_cost{};
    Clock::time_point* clock = nullptr;          // the run's virtual clock, advanced by grab_cost
    std::vector<Clock::time_point> grab_starts;  // the clock when each grab began

    // Encoders
    Outcome software = Outcome::Frame;
    Outcome hardware = Outcome::Frame;
    bool hardware_opens = true;
    bool software_creation_fails = false;
    bool try_hardware = false;
    // How far one encode call moves the virtual clock.
    Clock::duration encode_cost{};
    // Plays a keyframe request that arrives while a frame is being encoded.
    bool raise_keyframe_flag_after_encode = false;
    std::vector<std::string> encoded_by;  // "S" or "H" per encode call
    std::vector<bool> forced;             // per encode call: a keyframe was requested before it
    // The picture as the encoder received it, after scaling and with the pointer drawn in.
    Bytes last_picture;
};

class ScriptedGrabber final : public screen::ScreenGrabber {
  public:
    explicit ScriptedGrabber(Script& s) : ScreenGrabber(s.area), s_(s) {}
    Result<void> grab(std::vector<std::uint8_t>& rgba) override {
        ++s_.grabs;
        take_time();
        if (s_.fail_grabs) {
            return fail(Error("테스트 오류").context(std::string(screen::GRAB_FAILED)));
        }
        rgba.resize(std::size_t(width()) * height() * 4 - s_.short_by);
        for (std::size_t i = 0; i < rgba.size(); ++i) {
            rgba[i] = s_.background[i % 4];
        }
        return {};
    }
    bool lends_native_pixels() const override { return s_.lend_native; }
    Result<screen::NativePixels> grab_native() override {
        ++s_.grabs;
        ++s_.native_grabs;
        take_time();
        if (s_.fail_grabs) {
            return fail(Error("테스트 오류").context(std::string(screen::GRAB_FAILED)));
        }
        const std::size_t stride = std::size_t(width()) * 4 + 8;
        native_.assign(stride * static_cast<std::size_t>(height()), 0);
        for (std::size_t y = 0; y < std::size_t(height()); ++y) {
            for (std::size_t x = 0; x < std::size_t(width()); ++x) {
                std::uint8_t* p = &native_[y * stride + 4 * x];
                p[0] = s_.background[2];
                p[1] = s_.background[1];
                p[2] = s_.background[0];
            }
        }
        return screen::NativePixels{native_.data(), stride};
    }
    std::optional<screen::ScreenPoint> cursor_position() override { return s_.pointer; }

  private:
    void take_time() {
        if (s_.clock != nullptr) {
            s_.grab_starts.push_back(*s_.clock);
            *s_.clock += s_.grab_cost;
        }
    }

    Script& s_;
    std::vector<std::uint8_t> native_;
};

struct Harness;

class ScriptedEncoder final : public encoder::VideoEncoder {
  public:
    ScriptedEncoder(Harness& h, bool hardware) : h_(h), hardware_(hardware) {}
    Result<std::vector<std::uint8_t>> encode(std::span<const std::uint8_t> rgba) override;
    Result<std::vector<std::uint8_t>> encode_bgrx(std::span<const std::uint8_t> bgrx,
                                                  std::size_t stride) override;
    void request_keyframe() override { keyframe_pending_ = true; }

  private:
    Harness& h_;
    bool hardware_;
    bool keyframe_pending_ = false;
};

struct Harness {
    Script s;
    Clock::time_point now{std::chrono::hours(1000)};
    Clock::time_point stop_at = Clock::time_point::max();
    int stop_after_grabs = -1;
    bool drain = true;
    std::vector<Clock::duration> sleeps;
    int frames_received = 0;
    std::vector<Clock::time_point> capture_times;  // of the frames received, in order

    std::pair<FrameSender, FrameReceiver> queue = make_channel<EncodedFrame>(FRAME_QUEUE_CAPACITY);
    std::pair<DiagSender, DiagReceiver> diag = make_channel<std::string>();
    RunningFlag running = make_running_flag(true);
    KeyframeFlag keyframe = make_keyframe_flag();

    // Counts from the current virtual time. The limit is tested after a sleep, so a run ends at
    // the first sleep that reaches it.
    void run_for(Clock::duration d) { stop_at = now + d; }

    CaptureDeps deps() {
        s.clock = &now;
        CaptureDeps d;
        d.open_grabber = [this]() -> Result<std::unique_ptr<screen::ScreenGrabber>> {
            if (s.open_error) {
                return fail(*s.open_error);
            }
            return std::make_unique<ScriptedGrabber>(s);
        };
        d.create_software_encoder =
            [this](std::uint32_t, std::uint32_t) -> Result<std::unique_ptr<encoder::VideoEncoder>> {
            if (s.software_creation_fails) {
                return fail(Error("WelsCreateSVCEncoder 결과 코드 1")
                                .context(std::string(encoder::ENCODER_CREATE_FAILED)));
            }
            return std::make_unique<ScriptedEncoder>(*this, false);
        };
        d.open_hardware_encoder = [this](std::uint32_t, std::uint32_t) -> Result<OpenedEncoder> {
            if (!s.hardware_opens) {
                return fail(
                    Error("MFTEnumEx 0x80004005").context("하드웨어 인코더 목록 조회 실패"));
            }
            return OpenedEncoder{std::make_unique<ScriptedEncoder>(*this, true), "Scripted MFT"};
        };
        d.try_hardware = [this] { return s.try_hardware; };
        d.now = [this] { return now; };
        d.sleep = [this](std::chrono::nanoseconds ns) {
            sleeps.push_back(ns);
            now += ns;
            if (drain) {
                while (auto frame = queue.second.try_recv()) {
                    ++frames_received;
                    capture_times.push_back(frame->captured_at);
                }
            }
            if (now >= stop_at || (stop_after_grabs >= 0 && s.grabs >= stop_after_grabs)) {
                running->clear();
            }
        };
        d.resize_threads = 1;
        return d;
    }

    // Runs the thread body to its end; returns every diagnostic line it sent.
    std::vector<std::string> run_thread() {
        capture_thread(std::move(queue.first), {std::move(diag.first), running, keyframe}, deps());
        std::vector<std::string> lines;
        while (auto line = diag.second.try_recv()) {
            lines.push_back(std::move(*line));
        }
        return lines;
    }
};

Result<std::vector<std::uint8_t>> ScriptedEncoder::encode(std::span<const std::uint8_t> rgba) {
    Script& s = h_.s;
    s.encoded_by.push_back(hardware_ ? "H" : "S");
    s.forced.push_back(keyframe_pending_);
    keyframe_pending_ = false;
    s.last_picture.assign(rgba.begin(), rgba.end());
    h_.now += s.encode_cost;
    if (s.raise_keyframe_flag_after_encode) {
        h_.keyframe->set();
    }
    if (h_.stop_after_grabs >= 0 && s.grabs >= h_.stop_after_grabs) {
        h_.running->clear();  // also ends runs whose frames leave no time to sleep
    }
    switch (hardware_ ? s.hardware : s.software) {
        case Outcome::Frame:
            return std::vector<std::uint8_t>{0, 0, 0, 1, 0x65};
        case Outcome::Empty:
            return std::vector<std::uint8_t>{};
        case Outcome::Error:
            return fail(Error("OpenH264 EncodeFrame 결과 코드 1")
                            .context(std::string(encoder::ENCODE_FAILED)));
    }
    return std::vector<std::uint8_t>{};
}

// Records the picture in RGBA, packed, so that both ways in are checked alike.
Result<std::vector<std::uint8_t>> ScriptedEncoder::encode_bgrx(std::span<const std::uint8_t> bgrx,
                                                               std::size_t stride) {
    const EncodeSize enc = encode_size(static_cast<std::uint32_t>(h_.s.area.width),
                                       static_cast<std::uint32_t>(h_.s.area.height));
    if (!encoder::holds_bgrx_picture(bgrx, stride, enc.width, enc.height)) {
        return fail(Error("짧은 BGRX 그림"));
    }
    Bytes rgba(std::size_t{enc.width} * enc.height * 4);
    for (std::size_t y = 0; y < enc.height; ++y) {
        for (std::size_t x = 0; x < enc.width; ++x) {
            const std::uint8_t* in = &bgrx[y * stride + 4 * x];
            std::uint8_t* out = &rgba[(y * enc.width + x) * 4];
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            out[3] = 255;
        }
    }
    ++h_.s.bgrx_encodes;
    return encode(rgba);
}

// Keeps the order of the lines, so results can be compared as whole lists.
std::vector<std::string> matching(const std::vector<std::string>& lines, std::string_view prefix) {
    std::vector<std::string> out;
    for (const auto& l : lines) {
        if (l.starts_with(prefix)) {
            out.push_back(l);
        }
    }
    return out;
}

const std::string STATS = "처리량";
const std::string NORMAL_END = "화면 캡처 스레드 종료 — 정상 종료(중단 요청)";

// With 66 ms iterations and the 3-second head start, the first window closes on the 32nd grab
// (2.046 s after the clocks were read, 5.046 s long); the next one 76 grabs later (5.016 s).
TEST(CaptureLoop, SoftwareRunReportsItsThroughput) {
    Harness h;
    h.s.area = {0, 0, 1920, 1080};
    // Long enough for both windows: the second closes on grab 108, 7062 ms in, and the run ends
    // after the sleep that reaches 7260 ms, with 110 grabs.
    h.run_for(7200ms);
    const auto lines = h.run_thread();
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "화면 캡처 1920x1080 -> 인코딩 1920x1080 @ 15fps");
    EXPECT_EQ(lines[1], "소프트웨어 인코더 사용");
    // The first window has 32 grabs and 31 sends in 5.046 s, 6.3 and 6.1 per second, as its last
    // grab is not yet sent when the line is written. The second has 76 of both in 5.016 s, or
    // 15.2. The counts in brackets start again with each window.
    EXPECT_EQ(matching(lines, STATS),
              (std::vector<std::string>{
                  "처리량 — 캡처 6fps, 전송 6fps (소프트웨어) (누적 전송 31, 캡처실패 0)",
                  "처리량 — 캡처 15fps, 전송 15fps (소프트웨어) (누적 전송 76, 캡처실패 0)"}));
    EXPECT_EQ(lines.back(), NORMAL_END);
    EXPECT_EQ(lines.size(), 5u);
    // An unscaled screen is encoded as grabbed.
    EXPECT_EQ(h.s.last_picture.size(), std::size_t{1920} * 1080 * 4);
    // Encoding costs no time here, so the full interval is left to sleep.
    for (auto d : h.sleeps) {
        ASSERT_EQ(d, FRAME_INTERVAL);
    }
    // A sleep follows each frame and empties the queue, the last frame included, so none may be
    // missing.
    EXPECT_EQ(h.frames_received, h.s.grabs);
}

TEST(CaptureLoop, SilentHardwareEncoderIsReplacedAtTheFirstWindowsEnd) {
    Harness h;
    h.s.try_hardware = true;
    h.s.hardware = Outcome::Empty;
    h.run_for(7200ms);
    const auto lines = h.run_thread();
    EXPECT_EQ(lines[1], "하드웨어 인코더 사용: Scripted MFT");
    // The 76 frames of the second window are grabs 32 to 107, all from the software encoder; one
    // lost in the switch would make it 75.
    const std::vector<std::string> expected_tail = {
        "처리량 — 캡처 6fps, 전송 0fps (하드웨어) (누적 전송 0, 캡처실패 0)",
        "하드웨어 인코더가 프레임을 내지 못했습니다. 소프트웨어로 전환합니다",
        "소프트웨어 인코더로 전환 완료",
        "처리량 — 캡처 15fps, 전송 15fps (소프트웨어) (누적 전송 76, 캡처실패 0)", NORMAL_END};
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()), expected_tail);
    // The grab that closed the window is already encoded by the software encoder.
    EXPECT_EQ(h.s.encoded_by[30], "H");
    // Index 31 is grab 32, taken 2046 ms in: the switch has to come before the encode of the same
    // round.
    EXPECT_EQ(h.s.encoded_by[31], "S");
}

TEST(CaptureLoop, FailedSwitchKeepsTheHardwareEncoderAndRetriesNextWindow) {
    Harness h;
    h.s.try_hardware = true;
    h.s.hardware = Outcome::Empty;
    // With a hardware encoder open, software creation is first tried at the switch, so this
    // failure does not stop the start.
    h.s.software_creation_fails = true;
    h.run_for(7200ms);
    const auto lines = h.run_thread();
    const std::string failed =
        "소프트웨어 전환 실패: H264 인코더를 만들지 못했습니다: WelsCreateSVCEncoder 결과 코드 1";
    // Two windows end within 7200 ms, hence two attempts and two identical lines.
    EXPECT_EQ(matching(lines, "소프트웨어 전환 실패"), (std::vector<std::string>{failed, failed}));
    EXPECT_EQ(matching(lines, STATS).back(),
              "처리량 — 캡처 15fps, 전송 0fps (하드웨어) (누적 전송 0, 캡처실패 0)");
    EXPECT_EQ(h.s.encoded_by.back(), "H");
}

TEST(CaptureLoop, DeliveringHardwareEncoderIsKept) {
    Harness h;
    h.s.try_hardware = true;
    h.run_for(7200ms);
    const auto lines = h.run_thread();
    EXPECT_EQ(matching(lines, STATS).back(),
              "처리량 — 캡처 15fps, 전송 15fps (하드웨어) (누적 전송 76, 캡처실패 0)");
    // The prefix fits the switch message but not the label line, which goes on differently after
    // the word for encoder.
    EXPECT_TRUE(matching(lines, "하드웨어 인코더가").empty());
}

// The real hardware encoder entry of this platform: there is none, so the label carries the
// reason and a silent software encoder is never switched.
TEST(CaptureLoop, MissingHardwareEncoderFallsBackWithTheReasonInTheLabel) {
    Harness h;
    h.s.try_hardware = true;
    h.s.software = Outcome::Empty;
    h.run_for(7200ms);
    CaptureDeps deps = h.deps();
    deps.open_hardware_encoder = default_capture_deps().open_hardware_encoder;
    capture_thread(std::move(h.queue.first), {std::move(h.diag.first), h.running, h.keyframe},
                   deps);
    std::vector<std::string> lines;
    while (auto line = h.diag.second.try_recv()) {
        lines.push_back(*line);
    }
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], "소프트웨어 인코더 사용(하드웨어 불가: " +
                            std::string(encoder::HARDWARE_ENCODER_MISSING) + ")");
    EXPECT_EQ(matching(lines, STATS).size(), 2u);
    for (const auto& l : matching(lines, STATS)) {
        EXPECT_NE(l.find("(소프트웨어)"), std::string::npos) << l;
    }
    EXPECT_TRUE(matching(lines, "하드웨어 인코더가").empty());
}

TEST(CaptureLoop, HardwareFailureChainIsShownWhole) {
    Harness h;
    h.s.try_hardware = true;
    h.s.hardware_opens = false;
    h.running->clear();
    const auto lines = h.run_thread();
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "화면 캡처 64x32 -> 인코딩 64x32 @ 15fps",
                         "소프트웨어 인코더 사용(하드웨어 불가: 하드웨어 인코더 목록 조회 실패: "
                         "MFTEnumEx 0x80004005)",
                         NORMAL_END}));
    EXPECT_EQ(h.s.grabs, 0);
}

TEST(CaptureLoop, GrabFailuresAreReportedOnTheFirstAndEveryThirtieth) {
    Harness h;
    h.s.fail_grabs = true;
    // Nothing is encoded in this run, so the stop comes from the sleep after the hundredth
    // failure.
    h.stop_after_grabs = 100;
    const auto lines = h.run_thread();
    std::vector<std::string> expected;
    // 100 failures reach the multiples 30, 60 and 90; 120 is not reached.
    for (int n : {1, 30, 60, 90}) {
        expected.push_back("화면 캡처 실패 " + std::to_string(n) +
                           "회째: 화면을 찍지 못했습니다: 테스트 오류");
    }
    EXPECT_EQ(matching(lines, "화면 캡처 실패"), expected);
    // The run lasts 6.6 s, longer than a window, yet failed grabs alone must produce no throughput
    // line.
    EXPECT_TRUE(matching(lines, STATS).empty());
    EXPECT_EQ(h.s.grabs, 100);
    EXPECT_EQ(h.sleeps.size(), 100u);
    EXPECT_TRUE(h.s.encoded_by.empty());
}

TEST(CaptureLoop, LentPixelFailuresAreReportedLikeGrabFailures) {
    Harness h;
    // Wider than 2560, so the picture has to be scaled; lent pixels are used only then.
    h.s.area = {0, 0, 5120, 16};
    h.s.lend_native = true;
    h.s.fail_grabs = true;
    h.stop_after_grabs = 30;
    const auto lines = h.run_thread();
    EXPECT_EQ(
        matching(lines, "화면 캡처 실패"),
        (std::vector<std::string>{"화면 캡처 실패 1회째: 화면을 찍지 못했습니다: 테스트 오류",
                                  "화면 캡처 실패 30회째: 화면을 찍지 못했습니다: 테스트 오류"}));
}

TEST(CaptureLoop, KeyframeEveryTwoSecondsWithoutRequests) {
    Harness h;
    h.stop_after_grabs = 100;
    h.run_thread();
    // Frame 30 comes at 1980 ms, just short of two seconds, and frame 31 at 2046 ms is the first
    // one due. Counting restarts there, so the next are 62 and 93.
    std::vector<int> forced;
    for (std::size_t i = 0; i < h.s.forced.size(); ++i) {
        if (h.s.forced[i]) {
            forced.push_back(static_cast<int>(i));
        }
    }
    // Frame k is encoded 66k ms after the clocks were read.
    EXPECT_EQ(forced, (std::vector<int>{31, 62, 93}));
}

// The clocks are read before the encoder is opened: the 1.5 s the opening takes counts towards
// the first window (closed by grab 9, 5.028 s long) and the first keyframe period.
TEST(CaptureLoop, EncoderOpeningTimeCountsTowardsTheFirstWindowAndKeyframe) {
    Harness h;
    h.s.try_hardware = true;
    h.stop_after_grabs = 10;
    CaptureDeps deps = h.deps();
    deps.open_hardware_encoder = [&](std::uint32_t w, std::uint32_t hh) {
        h.now += 1500ms;
        return h.deps().open_hardware_encoder(w, hh);
    };
    capture_thread(std::move(h.queue.first), {std::move(h.diag.first), h.running, h.keyframe},
                   deps);
    std::vector<std::string> lines;
    while (auto line = h.diag.second.try_recv()) {
        lines.push_back(*line);
    }
    EXPECT_EQ(matching(lines, STATS),
              (std::vector<std::string>{
                  "처리량 — 캡처 2fps, 전송 2fps (하드웨어) (누적 전송 8, 캡처실패 0)"}));
    ASSERT_EQ(h.s.forced.size(), 10u);
    EXPECT_EQ(std::find(h.s.forced.begin(), h.s.forced.end(), true) - h.s.forced.begin(), 8);
}

TEST(CaptureLoop, RequestOnEveryFrameForcesEveryFrame) {
    Harness h;
    h.keyframe->set();
    h.s.raise_keyframe_flag_after_encode = true;
    h.stop_after_grabs = 40;
    h.run_thread();
    ASSERT_EQ(h.s.forced.size(), 40u);
    EXPECT_EQ(std::count(h.s.forced.begin(), h.s.forced.end(), true), 40);
}

TEST(CaptureLoop, RequestIsTakenOnce) {
    Harness h;
    h.keyframe->set();
    h.stop_after_grabs = 3;
    h.run_thread();
    EXPECT_EQ(h.s.forced, (std::vector<bool>{true, false, false}));
    EXPECT_FALSE(h.keyframe->is_set());
}

TEST(CaptureLoop, FullQueueDropsFramesSilently) {
    Harness h;
    h.drain = false;
    h.run_for(7200ms);
    const auto lines = h.run_thread();
    // Two frames fit into the queue and the rest are dropped; 2 sends in 5.046 s round to 0 per
    // second. Grabbing goes on at full rate, and the line count below shows that no drop is
    // reported.
    EXPECT_EQ(matching(lines, STATS),
              (std::vector<std::string>{
                  "처리량 — 캡처 6fps, 전송 0fps (소프트웨어) (누적 전송 2, 캡처실패 0)",
                  "처리량 — 캡처 15fps, 전송 0fps (소프트웨어) (누적 전송 0, 캡처실패 0)"}));
    EXPECT_EQ(lines.size(), 5u);
}

TEST(CaptureLoop, ClosedQueueEndsTheLoopWithoutError) {
    Harness h;
    // Without a receiver the very first send fails. That counts as a normal end, not an error, and
    // no second grab is made.
    h.queue.second.reset();
    const auto lines = h.run_thread();
    EXPECT_EQ(lines, (std::vector<std::string>{"화면 캡처 64x32 -> 인코딩 64x32 @ 15fps",
                                               "소프트웨어 인코더 사용",
                                               "전송 큐가 닫힘(화면 연결 종료)", NORMAL_END}));
    EXPECT_EQ(h.s.grabs, 1);
}

TEST(CaptureLoop, StoppedBeforeStartGrabsNothing) {
    Harness h;
    h.s.area = {0, 0, 3840, 2160};
    h.running->clear();
    const auto lines = h.run_thread();
    EXPECT_EQ(lines, (std::vector<std::string>{"화면 캡처 3840x2160 -> 인코딩 2560x1440 @ 15fps",
                                               "소프트웨어 인코더 사용", NORMAL_END}));
    EXPECT_EQ(h.s.grabs, 0);
}

TEST(CaptureLoop, GrabberOpenFailureEndsTheThreadWithItsChain) {
    Harness h;
    // The inner reason is wrapped by the context, and the final line shows both, outermost first.
    // No size line comes before it, because the screen was never opened.
    h.s.open_error = Error("X 디스플레이 \":9\" 에 연결하지 못했습니다")
                         .context(std::string(screen::SCREEN_DEVICE_FAILED));
    const auto lines = h.run_thread();
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "화면 캡처 스레드 종료 — 오류로 중단: 화면 장치를 열지 못했습니다: X "
                         "디스플레이 \":9\" 에 연결하지 못했습니다"}));
}

TEST(CaptureLoop, SoftwareEncoderFailureEndsTheThreadWithoutALabel) {
    Harness h;
    h.s.software_creation_fails = true;
    const auto lines = h.run_thread();
    // The loop puts its own text in front of the encoder's two, so the chain has three parts. The
    // size is known by then, but no encoder was chosen to name.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "화면 캡처 64x32 -> 인코딩 64x32 @ 15fps",
                         "화면 캡처 스레드 종료 — 오류로 중단: 인코더를 만들지 못했습니다: H264 "
                         "인코더를 만들지 못했습니다: WelsCreateSVCEncoder 결과 코드 1"}));
}

TEST(CaptureLoop, EncodeFailureIsLoggedWithItsOutermostText) {
    struct Event {
        logging::Level level;
        std::string target, message;
    };
    // Static, so the lambda can reach it without a capture; it is cleared first because it
    // outlives a repeated run of this test.
    static std::vector<Event> events;
    events.clear();
    logging::set_destination([](logging::Level level, std::string_view target, std::string_view m) {
        events.push_back({level, std::string(target), std::string(m)});
    });
    Harness h;
    h.s.software = Outcome::Error;
    h.stop_after_grabs = 2;
    const auto lines = h.run_thread();
    // Restored before the first ASSERT, which would otherwise leave the test early with the
    // destination still in place.
    logging::set_destination({});
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].level, logging::Level::Warn);
    EXPECT_EQ(events[0].target, "helper::capture");
    // Only the outermost text is expected; the result code underneath must not appear in the
    // message.
    EXPECT_EQ(events[0].message, "인코딩 실패(한 프레임 건너뜀): 인코딩 실패");
    EXPECT_EQ(lines.back(), NORMAL_END);
    // A failed encode still paces the loop.
    EXPECT_EQ(h.sleeps, (std::vector<Clock::duration>{FRAME_INTERVAL, FRAME_INTERVAL}));
}

struct PacingCase {
    std::chrono::milliseconds encode_cost;
    std::vector<Clock::duration> sleeps;
};
class Pacing : public ::testing::TestWithParam<PacingCase> {};
// 30 ms of encoding leave 66 - 30 = 36 ms. Exactly 66 ms still calls sleep, with 0, while 80 ms is
// past the interval and calls it not at all.
TEST_P(Pacing, SleepsOnlyWhatIsLeftOfTheInterval) {
    Harness h;
    h.s.encode_cost = GetParam().encode_cost;
    // In the 80 ms case no sleep ever happens, so it is the encoder that ends this run after one
    // grab.
    h.stop_after_grabs = 1;
    h.run_thread();
    EXPECT_EQ(h.sleeps, GetParam().sleeps);
}
INSTANTIATE_TEST_SUITE_P(, Pacing,
                         ::testing::Values(PacingCase{30ms, {36ms}}, PacingCase{66ms, {0ms}},
                                           PacingCase{80ms, {}}));

// A frame carries the time its grab began, not when its picture was ready or offered.
TEST(CaptureLoop, FramesCarryTheTimeTheirGrabBegan) {
    for (const bool lend_native : {false, true}) {
        Harness h;
        h.s.lend_native = lend_native;
        h.s.grab_cost = 10ms;
        h.s.encode_cost = 30ms;
        h.stop_after_grabs = 4;
        h.run_thread();
        EXPECT_EQ(h.capture_times, h.s.grab_starts) << lend_native;
        ASSERT_EQ(h.capture_times.size(), 4u) << lend_native;
        for (std::size_t i = 1; i < h.capture_times.size(); ++i) {
            EXPECT_EQ(h.capture_times[i] - h.capture_times[i - 1], FRAME_INTERVAL) << lend_native;
        }
    }
}

struct SkipCase {
    const char* name;
    screen::CaptureArea area;
};
class ShortPicture : public ::testing::TestWithParam<SkipCase> {};
// An incomplete picture must never reach an encoder, and the loop must still pause a full interval
// rather than spin.
TEST_P(ShortPicture, SkipsTheFrameAndPauses) {
    Harness h;
    h.s.area = GetParam().area;
    // One pixel is missing.
    h.s.short_by = 4;
    h.stop_after_grabs = 3;
    h.run_thread();
    EXPECT_TRUE(h.s.encoded_by.empty());
    EXPECT_EQ(h.sleeps, (std::vector<Clock::duration>(3, FRAME_INTERVAL)));
}
// 64x32 is encoded at its own size, while 65x33 becomes 64x32 and so goes through the resizer,
// whose size check has to reject the picture.
INSTANTIATE_TEST_SUITE_P(, ShortPicture,
                         ::testing::Values(SkipCase{"Copied", {0, 0, 64, 32}},
                                           SkipCase{"Scaled", {0, 0, 65, 33}}),
                         [](const auto& test) { return std::string(test.param.name); });

// ---- The pointer ---------------------------------------------------------------------------

// The arrow as this system draws it, kept here independently of the code's table.
const char* const ARROW[17] = {
    "X           ", "XX          ", "X.X         ", "X..X        ", "X...X       ", "X....X      ",
    "X.....X     ", "X......X    ", "X.......X   ", "X........X  ", "X.....XXXXX ", "X..X..X     ",
    "X.X X..X    ", "XX  X..X    ", "X    X..X   ", "     X..X   ", "      XX    ",
};

struct PointerCase {
    const char* name;
    screen::CaptureArea area;
    std::optional<screen::ScreenPoint> pointer;
    std::optional<std::pair<int, int>> cell;  // where the arrow's top-left lands, if drawn
    bool lend_native = false;
};

class Pointer : public ::testing::TestWithParam<PointerCase> {};

TEST_P(Pointer, IsDrawnAtItsScaledPositionAndClipped) {
    const PointerCase& c = GetParam();
    Harness h;
    h.s.area = c.area;
    h.s.pointer = c.pointer;
    h.s.lend_native = c.lend_native;
    h.stop_after_grabs = 1;
    h.run_thread();
    const EncodeSize enc = encode_size(static_cast<std::uint32_t>(c.area.width),
                                       static_cast<std::uint32_t>(c.area.height));
    ASSERT_EQ(h.s.last_picture.size(), std::size_t{enc.width} * enc.height * 4);
    Bytes expected(h.s.last_picture.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        expected[i] = h.s.background[i % 4];
    }
    if (c.cell) {
        const auto [x0, y0] = *c.cell;
        for (int r = 0; r < 17; ++r) {
            for (int col = 0; col < 12; ++col) {
                const int x = x0 + col, y = y0 + r;
                if (ARROW[r][col] == ' ' || x >= int(enc.width) || y >= int(enc.height)) {
                    continue;
                }
                std::uint8_t* p = &expected[(std::size_t(y) * enc.width + x) * 4];
                p[0] = p[1] = p[2] = ARROW[r][col] == 'X' ? 0 : 255;
                p[3] = 255;
            }
        }
    }
    EXPECT_TRUE(h.s.last_picture == expected);
    // Lent pixels are used whether or not the picture is scaled; unscaled, they go to the
    // encoder as they are.
    const bool scaled = enc.width != std::uint32_t(c.area.width);
    EXPECT_EQ(h.s.native_grabs, c.lend_native ? 1 : 0);
    EXPECT_EQ(h.s.bgrx_encodes, c.lend_native && !scaled ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    , Pointer,
    ::testing::Values(
        PointerCase{"Whole", {0, 0, 640, 360}, screen::ScreenPoint{100, 50}, std::pair{100, 50}},
        PointerCase{
            "BottomRight", {0, 0, 640, 360}, screen::ScreenPoint{639, 359}, std::pair{639, 359}},
        PointerCase{
            "ScaledBottomRight", {0, 0, 5120, 8}, screen::ScreenPoint{5119, 7}, std::pair{2559, 3}},
        PointerCase{
            "ScaledTruncates", {0, 0, 5120, 16}, screen::ScreenPoint{1001, 9}, std::pair{500, 4}},
        PointerCase{"ScaledFromLentPixels",
                    {0, 0, 5120, 16},
                    screen::ScreenPoint{1001, 9},
                    std::pair{500, 4},
                    true},
        PointerCase{"UnscaledFromLentPixels",
                    {0, 0, 640, 360},
                    screen::ScreenPoint{100, 50},
                    std::pair{100, 50},
                    true},
        PointerCase{"UnscaledBottomRightFromLentPixels",
                    {0, 0, 640, 360},
                    screen::ScreenPoint{639, 359},
                    std::pair{639, 359},
                    true},
        PointerCase{"VirtualOrigin",
                    {-1920, -10, 640, 360},
                    screen::ScreenPoint{-1900, 0},
                    std::pair{20, 10}},
        PointerCase{
            "RightOfTheScreen", {0, 0, 640, 360}, screen::ScreenPoint{640, 10}, std::nullopt},
        PointerCase{"AboveTheScreen", {0, 0, 640, 360}, screen::ScreenPoint{5, -1}, std::nullopt},
        PointerCase{"LeftOfTheScreen", {0, 0, 640, 360}, screen::ScreenPoint{-1, 5}, std::nullopt},
        PointerCase{"OnePixelScreen", {0, 0, 1, 1}, screen::ScreenPoint{0, 0}, std::pair{0, 0}},
        PointerCase{"Unknown", {0, 0, 640, 360}, std::nullopt, std::nullopt}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(CaptureLoop, OddScreenIsScaledNotCopied) {
    Harness h;
    // Both sides are odd and shrink by a single pixel, so a plain copy would have the wrong size.
    h.s.area = {0, 0, 1365, 767};
    h.stop_after_grabs = 1;
    const auto lines = h.run_thread();
    EXPECT_EQ(lines.front(), "화면 캡처 1365x767 -> 인코딩 1364x766 @ 15fps");
    ASSERT_EQ(h.s.encoded_by.size(), 1u);
    EXPECT_EQ(h.s.last_picture.size(), std::size_t{1364} * 766 * 4);
    // A flat picture comes through the filter unchanged.
    EXPECT_EQ(h.s.last_picture[0], 40);
    // Blue of the last pixel. With weights adding up to exactly one, the far corner keeps 120 even
    // though its window is folded at both edges.
    EXPECT_EQ(h.s.last_picture[h.s.last_picture.size() - 2], 120);
}

}  // namespace
}  // namespace helper::capture

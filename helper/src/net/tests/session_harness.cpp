#include "session_harness.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "net/network_loop.h"
#include "protocol/signal_payload.h"

namespace helper::net::testing {

namespace asio = boost::asio;

// The installed function keeps a pointer to this object, which is why the instance is static. It
// takes the mutex because lines can arrive from several threads at once.
LogCapture::LogCapture() {
    logging::set_destination(
        [this](logging::Level level, std::string_view target, std::string_view message) {
            std::lock_guard lock(mutex_);
            lines_.push_back({level, std::string(target), std::string(message)});
        });
}

LogCapture& LogCapture::instance() {
    static LogCapture capture;
    return capture;
}

std::vector<LogLine> LogCapture::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

// The predicate runs with the mutex held. It must not log or call back into LogCapture, as either
// would lock the same non-recursive mutex again.
std::size_t LogCapture::count(const std::function<bool(const LogLine&)>& match) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(lines_.begin(), lines_.end(), match));
}

namespace {
// Lines each input thread logs at its start, having opened its devices or not.
bool input_thread_started(const LogLine& line) {
    return line.message.starts_with("입력 장치 열기 실패") ||
           line.message.starts_with("화면 크기 ");
}
bool session_set_up(const LogLine& line) {
    return line.message == "도우미 접속, 세션 참가함";
}
}  // namespace

Runtime::Runtime() : work_(io_.get_executor()) {
    LogCapture::instance();
    thread_ = std::thread([this] { io_.run(); });
}

Runtime::~Runtime() {
    auto& log = LogCapture::instance();
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    // Both counts cover the whole process, so they are compared with each other and not with a
    // fixed number. With two sessions set up and one input thread started, this waits for the
    // second, for at most 3 s.
    while (log.count(input_thread_started) < log.count(session_set_up) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(2ms);
    }
    // Stopping makes run() return even if coroutines are still suspended. The network thread is
    // joined before the pool is stopped, so it can no longer hand work to a pool that is going
    // away.
    work_.reset();
    io_.stop();
    thread_.join();
    pool_.stop();
    pool_.join();
}

// A time-out leaves the future usable, so a test may wait briefly and then wait again. Once a
// result has been returned, the future is spent and this must not be called again.
std::optional<Result<void>> RunningSession::wait(std::chrono::milliseconds timeout) {
    if (result.wait_for(timeout) != std::future_status::ready) {
        return std::nullopt;
    }
    return result.get();
}

protocol::SupportCode code_012345() {
    return protocol::SupportCode{{0, 1, 2, 3, 4, 5}};
}

RunningSession start_session(Runtime& runtime, SessionOptions options, protocol::SupportCode code) {
    auto [commands, commands_rx] = make_channel<UiCommand>();
    auto [status, status_rx] = make_channel<UiState>();
    std::promise<Result<void>> promise;
    RunningSession session{std::move(commands), std::move(status_rx), promise.get_future()};
    asio::co_spawn(
        runtime.io(),
        [commands_rx = std::move(commands_rx), status = std::move(status), code,
         workers = runtime.workers(), options = std::move(options),
         promise = std::move(promise)]() mutable -> asio::awaitable<void> {
            auto result = co_await run_session(commands_rx, status, code, std::move(workers),
                                               std::move(options));
            promise.set_value(std::move(result));
        },
        asio::detached);
    return session;
}

RunningLoop start_network_loop(Runtime& runtime, SessionOptions options) {
    auto [commands, commands_rx] = make_channel<UiCommand>();
    auto [status, status_rx] = make_channel<UiState>();
    std::promise<void> promise;
    RunningLoop loop{std::move(commands), std::move(status_rx), promise.get_future()};
    asio::co_spawn(
        runtime.io(),
        [commands_rx = std::move(commands_rx), status = std::move(status),
         workers = runtime.workers(), options = std::move(options),
         promise = std::move(promise)]() mutable -> asio::awaitable<void> {
            co_await network_loop(std::move(commands_rx), std::move(status), std::move(workers),
                                  std::move(options));
            promise.set_value();
        },
        asio::detached);
    return loop;
}

// Takes what is queued now and does not wait, so a state sent a moment later is missed.
std::vector<UiState> drain(StatusReceiver& status) {
    std::vector<UiState> states;
    while (auto state = status.try_recv()) {
        states.push_back(std::move(*state));
    }
    return states;
}

asio::awaitable<Result<void>> RecordingPeer::set_remote_answer(std::string sdp) {
    std::lock_guard lock(mutex_);
    // The call is recorded before the error check, so a failing call shows up in calls() too.
    calls_.push_back("answer " + sdp);
    if (answer_error) {
        co_return fail(Error(*answer_error).context("원격 설명을 설정하지 못했습니다"));
    }
    co_return Result<void>{};
}

asio::awaitable<Result<void>> RecordingPeer::add_remote_candidate(
    std::string candidate, std::optional<std::string> sdp_mid,
    std::optional<std::uint16_t> sdp_mline_index) {
    std::lock_guard lock(mutex_);
    // Absent optional values are written as "none", for example "candidate c1 mid=none
    // index=none".
    calls_.push_back(fmt::format("candidate {} mid={} index={}", candidate,
                                 sdp_mid.value_or("none"),
                                 sdp_mline_index ? std::to_string(*sdp_mline_index) : "none"));
    if (candidate_error) {
        co_return fail(*candidate_error);
    }
    co_return Result<void>{};
}

std::vector<std::string> RecordingPeer::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

asio::awaitable<Result<std::shared_ptr<rtc::PeerConnection>>> record_start(RecordingStreaming* self,
                                                                           StreamingInputs inputs) {
    // The offer goes out first, because the inputs that hold the signal sender are moved away
    // below. No suspension follows the lock, so it is taken and released on one thread.
    inputs.signals.send(protocol::offer_payload("v=0\r\n"));
    std::lock_guard lock(self->mutex_);
    ++self->calls_;
    self->inputs_ = std::move(inputs);
    co_return std::shared_ptr<rtc::PeerConnection>(self->peer);
}

StartStreaming RecordingStreaming::function() {
    // The returned function refers to this object, which must therefore outlive the session that
    // calls it.
    return [this](StreamingInputs inputs) { return record_start(this, std::move(inputs)); };
}

int RecordingStreaming::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::optional<StreamingInputs> RecordingStreaming::take_inputs() {
    std::lock_guard lock(mutex_);
    // Leaves nothing behind, so the caller becomes the owner of the senders inside. A second call
    // returns nothing unless streaming was started again.
    return std::exchange(inputs_, std::nullopt);
}

}  // namespace helper::net::testing

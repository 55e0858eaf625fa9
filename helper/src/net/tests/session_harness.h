#pragma once

// Runs sessions and network loops the way the network thread does: the loop on an
// io_context thread of its own, the session's tasks on a worker pool.

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "common/error.h"
#include "common/log.h"
#include "common/runtime.h"
#include "common/ui.h"
#include "net/session.h"
#include "rtc/peer_connection.h"

namespace helper::net::testing {

using namespace std::chrono_literals;

struct LogLine {
    logging::Level level;
    std::string target;
    std::string message;
};

// Every log event of the test process, from the first Runtime on (the destination stays
// installed until the process ends, since detached threads may still log).
class LogCapture {
  public:
    static LogCapture& instance();
    std::vector<LogLine> lines() const;
    std::size_t count(const std::function<bool(const LogLine&)>& match) const;

  private:
    LogCapture();
    mutable std::mutex mutex_;
    std::vector<LogLine> lines_;
};

// The worker pool and the network thread. Before it goes, it waits until every session's
// input thread has made its start (it logs either way), so that no detached thread is still
// opening devices while the process exits.
class Runtime {
  public:
    Runtime();
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    boost::asio::io_context& io() { return io_; }
    runtime::Executor workers() { return pool_.get_executor(); }

  private:
    boost::asio::thread_pool pool_{2};
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::thread thread_;
};

struct RunningSession {
    CommandSender commands;
    StatusReceiver status;
    std::future<Result<void>> result;

    // The result, or nothing when the session has not ended within `timeout`.
    std::optional<Result<void>> wait(std::chrono::milliseconds timeout = 5000ms);
};

protocol::SupportCode code_012345();

RunningSession start_session(Runtime& runtime, SessionOptions options = {},
                             protocol::SupportCode code = code_012345());

struct RunningLoop {
    CommandSender commands;
    StatusReceiver status;
    std::future<void> done;
};

RunningLoop start_network_loop(Runtime& runtime, SessionOptions options = {});

// Every state waiting on the channel.
std::vector<UiState> drain(StatusReceiver& status);
// Takes states until one satisfies `match` (returned) or the time is up (nothing).
template <class State>
std::optional<State> wait_state(StatusReceiver& status,
                                std::chrono::milliseconds timeout = 5000ms) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        while (auto state = status.try_recv()) {
            if (auto* wanted = std::get_if<State>(&*state)) {
                return *wanted;
            }
        }
        std::this_thread::sleep_for(2ms);
    }
    return std::nullopt;
}

// A peer connection that records what the session applies to it.
class RecordingPeer final : public rtc::PeerConnection {
  public:
    boost::asio::awaitable<Result<void>> set_remote_answer(std::string sdp) override;
    boost::asio::awaitable<Result<void>> add_remote_candidate(
        std::string candidate, std::optional<std::string> sdp_mid,
        std::optional<std::uint16_t> sdp_mline_index) override;

    std::vector<std::string> calls() const;

    // What the next operations return.
    std::optional<std::string> answer_error;
    std::optional<std::string> candidate_error;

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// A start of streaming that queues an offer like the real one and hands back a
// RecordingPeer; keeps the inputs it got so a test can act as a worker of the session.
class RecordingStreaming {
  public:
    StartStreaming function();

    int calls() const;
    std::optional<StreamingInputs> take_inputs();

    std::shared_ptr<RecordingPeer> peer = std::make_shared<RecordingPeer>();

  private:
    friend boost::asio::awaitable<Result<std::shared_ptr<rtc::PeerConnection>>> record_start(
        RecordingStreaming* self, StreamingInputs inputs);
    mutable std::mutex mutex_;
    int calls_ = 0;
    std::optional<StreamingInputs> inputs_;
};

}  // namespace helper::net::testing

#include "net/session.h"

#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/log.h"
#include "common/runtime.h"
#include "common/sequence_checker.h"
#include "common/session_types.h"
#include "net/injector_thread.h"
#include "net/server_url.h"
#include "net/tasks.h"
#include "net/ws_client.h"
#include "protocol/messages.h"
#include "protocol/signal_payload.h"

namespace helper::net {
namespace {

namespace asio = boost::asio;
namespace client = protocol::client;
namespace server = protocol::server;
using asio::use_awaitable;

// What looking at one event source came to.
struct Step {
    enum class Kind {
        Continue,  // nothing was ready there: look at the next source
        Handled,   // one event was handled; the session goes on
        End,       // the session ends with `result`
    };
    Kind kind = Kind::Continue;
    Result<void> result;
};

Step step_continue() {
    return Step{Step::Kind::Continue, {}};
}
Step step_handled() {
    return Step{Step::Kind::Handled, {}};
}
Step step_end(Result<void> result) {
    return Step{Step::Kind::End, std::move(result)};
}
Step end_ok() {
    return step_end(Result<void>{});
}
Step end_error(std::string text) {
    return step_end(fail(std::move(text)));
}

// Picks which of the three sources is polled first, 0 to 2 inclusive, so that a busy source can't
// keep starving the others.
std::size_t random_start() {
    thread_local std::minstd_rand generator{std::random_device{}()};
    return std::uniform_int_distribution<std::size_t>(0, 2)(generator);
}

class Session {
  public:
    Session(CommandReceiver& commands, const StatusSender& status, runtime::Executor workers,
            SessionOptions options)
        : commands_(commands),
          status_(status),
          workers_(std::move(workers)),
          options_(std::move(options)) {}

    // Every end after set-up stops the workers first; the members then go in the reverse of
    // their declaration order, which is the order the ends release them in.
    ~Session() {
        NORV_DCHECK_ON_SEQUENCE(sequence_);
        if (running_) {
            running_->clear();
        }
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Set-up after the socket is open; the order is fixed (join first on the socket).
    asio::awaitable<Result<void>> run(protocol::SupportCode code, std::string url,
                                      std::shared_ptr<WsStream> stream) {
        NORV_DCHECK_ON_SEQUENCE(sequence_);
        url_ = std::move(url);
        auto [receiving, sending] = split(std::move(stream));
        read_half_ = std::move(receiving);

        auto [outgoing, outgoing_rx] = make_channel<protocol::ClientMessage>();
        outgoing_ = std::move(outgoing);
        asio::co_spawn(read_half_->strand(),
                       ws_writer_task(std::move(sending), std::move(outgoing_rx)), asio::detached);

        if (!outgoing_.send(client::Join{code, protocol::Role::Agent, true})) {
            co_return fail(std::string(QUEUE_CLOSED_TEXT));
        }

        auto [diag, diag_rx] = make_channel<std::string>();
        diag_ = std::move(diag);
        asio::co_spawn(workers_, diag_forward_task(std::move(diag_rx), outgoing_), asio::detached);
        send_diag(diag_, "도우미 접속, 세션 참가함");

        running_ = make_running_flag(true);
        keyframe_ = make_keyframe_flag();

        auto [input, input_rx] = make_channel<protocol::InputEvent>();
        input_ = std::move(input);
        start_input_thread(std::move(input_rx));

        auto [signals, signals_rx] = make_channel<protocol::Json>();
        signals_ = std::move(signals);
        asio::co_spawn(workers_, signal_forward_task(std::move(signals_rx), outgoing_),
                       asio::detached);

        timer_.emplace(co_await asio::this_coro::executor);
        timer_->expires_after(options_.pairing_timeout);

        co_return co_await event_loop();
    }

  private:
    static void start_input_thread(InputReceiver events) {
        try {
            // Nobody joins this thread. It ends when finish() releases input_ and its receive loop
            // runs dry.
            std::thread(injector_thread, std::move(events)).detach();
        } catch (const std::system_error& e) {
            // Input events are then dropped at the closed queue; the session goes on.
            logging::error(logging::TARGET_NET,
                           fmt::format("입력 스레드를 시작하지 못했습니다: {}", e.what()));
        }
    }

    asio::awaitable<Result<void>> event_loop() {
        auto [items, items_rx] = make_channel<WsItem>();
        auto [credits, credits_rx] = make_channel<ReadCredit>();
        items_ = std::move(items_rx);
        credits_ = std::move(credits);
        asio::co_spawn(read_half_->strand(),
                       ws_reader_task(read_half_.shared(), std::move(items), std::move(credits_rx)),
                       asio::detached);
        credits_.send(ReadCredit{});

        for (;;) {
            co_await wait_any();
            NORV_DCHECK_ON_SEQUENCE(sequence_);
            const std::size_t start = random_start();
            for (std::size_t k = 0; k < 3; ++k) {
                Step step;
                switch ((start + k) % 3) {
                    case 0:
                        step = poll_timer();
                        break;
                    case 1:
                        step = poll_command();
                        break;
                    default:
                        step = co_await poll_socket();
                        break;
                }
                if (step.kind == Step::Kind::End) {
                    co_return std::move(step.result);
                }
                if (step.kind == Step::Kind::Handled) {
                    break;  // one event per pass
                }
            }
        }
    }

    // Completes when one of the sources is ready; takes nothing from any of them.
    asio::awaitable<void> wait_any() {
        using namespace asio::experimental::awaitable_operators;
        // With as_tuple an error arrives as a value and not as an exception, so whichever wait
        // completes first, even with an error, decides the || and the others are cancelled.
        auto ready = asio::as_tuple(use_awaitable);
        if (peered_) {
            // The timer is left out once the agent is paired. After its expiry it would complete
            // at once every time and the loop would spin.
            co_await (commands_.async_wait_ready(ready) || items_.async_wait_ready(ready));
        } else {
            co_await (timer_->async_wait(ready) || commands_.async_wait_ready(ready) ||
                      items_.async_wait_ready(ready));
        }
    }

    // Each poll: Continue when the source is not ready, else the handled event's outcome.
    Step poll_timer() {
        NORV_DCHECK_ON_SEQUENCE(sequence_);
        if (peered_ || timer_->expiry() > std::chrono::steady_clock::now()) {
            return step_continue();
        }
        send_diag(diag_, "상담원 연결 대기 시간 초과");
        return end_error(std::string(PAIRING_TIMEOUT_TEXT));
    }

    Step poll_command() {
        NORV_DCHECK_ON_SEQUENCE(sequence_);
        auto command = commands_.try_recv();
        if (!command) {
            if (!commands_.closed()) {
                return step_continue();
            }
            // The window is gone: leave as on Stop.
            outgoing_.send(client::Leave{});
            return end_ok();
        }
        if (std::holds_alternative<ui::Stop>(*command)) {
            outgoing_.send(client::Leave{});
            return end_ok();
        }
        return step_handled();  // Connect during a session: ignored
    }

    asio::awaitable<Step> poll_socket() {
        NORV_DCHECK_ON_SEQUENCE(sequence_);
        auto item = items_.try_recv();
        if (!item) {
            if (!items_.closed()) {
                co_return step_continue();
            }
            co_return server_closed();
        }
        if (item->kind == WsItem::Kind::End) {
            co_return server_closed();
        }
        if (item->kind == WsItem::Kind::Failed) {
            co_return connection_lost(std::move(item->data));
        }
        credits_.send(ReadCredit{});
        if (item->kind != WsItem::Kind::Text) {
            co_return step_handled();
        }
        auto message = protocol::parse_server_message(item->data);
        if (!message) {
            co_return step_handled();  // unreadable: dropped without a trace
        }
        if (Step step = co_await dispatch(std::move(*message)); step.kind == Step::Kind::End) {
            co_return step;
        }
        if (peered_ && ice_received_ && !peer_) {
            co_return co_await start_streaming();
        }
        co_return step_handled();
    }

    // While sharing, the server's close ends the session as the agent's leaving does;
    // before that, the waiting screens would go on for ever, so it is a failure to show.
    Step server_closed() {
        NORV_DCHECK_ON_SEQUENCE(sequence_);
        if (peer_) {
            status_.send(ui::Ended{});
            return end_ok();
        }
        return connection_lost(std::string(SERVER_CLOSED_TEXT));
    }

    static Step connection_lost(std::string cause) {
        return step_end(fail(Error(std::move(cause)).context(std::string(CONNECTION_LOST_TEXT))));
    }

    asio::awaitable<Step> dispatch(protocol::ServerMessage message) {
        NORV_DCHECK_ON_SEQUENCE(sequence_);
        if (std::holds_alternative<server::Peered>(message)) {
            peered_ = true;
            send_diag(diag_, "상담원 연결됨");
            if (!outgoing_.send(client::Consent{true})) {
                co_return end_error(std::string(QUEUE_CLOSED_TEXT));
            }
        } else if (auto* ice = std::get_if<server::IceServers>(&message)) {
            send_diag(diag_, fmt::format("중계 서버 정보 수신: {}개", ice->servers.size()));
            ice_servers_ = std::move(ice->servers);
            ice_received_ = true;
        } else if (auto* signal = std::get_if<server::Signal>(&message)) {
            if (peer_) {
                co_await apply_signal(signal->payload);
            }
        } else if (auto* input = std::get_if<server::Input>(&message)) {
            input_.send(std::move(input->event));
        } else if (std::holds_alternative<server::PeerLeft>(message)) {
            send_diag(diag_, "상담원이 나감");
            status_.send(ui::Ended{});
            co_return end_ok();
        } else if (auto* refusal = std::get_if<server::Error>(&message)) {
            std::string text(protocol::display(refusal->error));
            send_diag(diag_, fmt::format("서버 오류: {}", text));
            co_return end_error(std::move(text));
        }
        // hosted, consent_result, helper_ready: nothing to do
        co_return step_handled();
    }

    asio::awaitable<void> apply_signal(const protocol::Json& payload) {
        namespace received = protocol::received;
        const protocol::ReceivedSignal signal = protocol::read_signal_payload(payload);
        Result<void> applied;
        if (const auto* answer = std::get_if<received::Answer>(&signal)) {
            applied = co_await peer_->set_remote_answer(answer->sdp);
        } else if (std::holds_alternative<received::AnswerSdpMissing>(signal)) {
            applied = fail(std::string(protocol::ANSWER_SDP_MISSING));
        } else if (const auto* candidate = std::get_if<received::Candidate>(&signal)) {
            applied = co_await peer_->add_remote_candidate(candidate->candidate, candidate->sdp_mid,
                                                           candidate->sdp_mline_index);
        }
        NORV_DCHECK_ON_SEQUENCE(sequence_);
        if (!applied) {
            send_diag(diag_, fmt::format("협상 처리 실패: {}", applied.error().outermost()));
        }
    }

    asio::awaitable<Step> start_streaming() {
        NORV_DCHECK_ON_SEQUENCE(sequence_);
        send_diag(diag_, fmt::format("화면 전송 시작 (중계 서버 {}개)", ice_servers_.size()));
        StreamingInputs inputs{ice_servers_, signals_, {diag_, running_, keyframe_}, workers_};
        auto peer = co_await options_.start_streaming(std::move(inputs));
        NORV_DCHECK_ON_SEQUENCE(sequence_);
        if (!peer) {
            co_return step_end(fail(std::move(peer.error())));
        }
        peer_ = std::move(*peer);
        status_.send(ui::Sharing{});
        co_return step_handled();
    }

    CommandReceiver& commands_;
    const StatusSender& status_;
    runtime::Executor workers_;
    SessionOptions options_;

    // Released last to first: the timer, the peer connection, the ICE server list, the senders
    // of signals and input, the two flags, the senders of diagnostics and outgoing messages,
    // the reader's channels, the socket's receiving half and the server URL.
    std::string url_;
    WsHalf read_half_;
    Receiver<WsItem> items_;
    Sender<ReadCredit> credits_;
    OutgoingSender outgoing_;
    DiagSender diag_;
    RunningFlag running_;
    KeyframeFlag keyframe_;
    InputSender input_;
    SignalSender signals_;
    std::vector<protocol::IceServer> ice_servers_;
    std::shared_ptr<rtc::PeerConnection> peer_;
    std::optional<asio::steady_timer> timer_;
    bool peered_ = false;
    bool ice_received_ = false;
    // Every method, and every resumption after an await, runs on the network thread.
    SequenceChecker sequence_;
};

}  // namespace

asio::awaitable<Result<void>> run_session(CommandReceiver& commands, const StatusSender& status,
                                          protocol::SupportCode code, runtime::Executor workers,
                                          SessionOptions options) {
    if (!workers) {
        co_return fail("the worker pool of the network runtime is not running");
    }
    std::string url = server_url();
    auto stream = co_await connect_websocket(url, asio::make_strand(workers));
    if (!stream) {
        co_return fail(std::move(stream.error()));
    }
    Session session(commands, status, std::move(workers), std::move(options));
    co_return co_await session.run(code, std::move(url), std::move(*stream));
}

}  // namespace helper::net

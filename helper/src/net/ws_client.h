#pragma once

// The session's WebSocket client: "ws" and "wss" URLs, the standard opening handshake and
// nothing else, TLS with chain and host-name verification.
//
// A stream lives on a strand of the worker pool and is not thread-safe: every operation on
// it is initiated from a coroutine running on strand(). One read and one write may be in
// progress at the same time (the reader task and the writer task).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>

#include "common/error.h"
#include "common/sequence_checker.h"

namespace helper::net {

using Strand = boost::asio::strand<boost::asio::any_io_executor>;

class WsHalf;
class WsStream;
std::pair<WsHalf, WsHalf> split(std::shared_ptr<WsStream> stream);

// Where a WebSocket URL points.
struct WsUrl {
    bool secure = false;
    std::string host;         // as resolved: no brackets around an IPv6 literal
    std::string port;         // decimal; the scheme's default when the URL gives none
    std::string host_header;  // the URL's authority, as the Host header carries it
    std::string target;       // path and query, at least "/"
};

// The largest message the client takes from the server; a larger one fails the connection
// (close code 1009). Far above any clipboard text an agent sends, and a bound on memory.
inline constexpr std::size_t MAX_INBOUND_MESSAGE = std::size_t{64} << 20;

// How long the closing handshake may take once a close frame has gone out (ours after a
// protocol error, or our answer to the server's): after that the connection is dropped.
inline constexpr std::chrono::seconds CLOSING_TIMEOUT{5};

// Accepts "ws://" and "wss://" URLs (scheme case-insensitive) without user info or fragment.
Result<WsUrl> parse_ws_url(std::string_view url);

struct WsFrame {
    bool text = false;    // false: a binary message
    bool closed = false;  // the server ended the connection (close frame or end of stream)
    std::string data;
};

class WsStream {
  public:
    explicit WsStream(Strand strand) : strand_(std::move(strand)) {
        on_strand_.bind_to_strand(strand_);
    }
    WsStream(const WsStream&) = delete;
    WsStream& operator=(const WsStream&) = delete;
    virtual ~WsStream() = default;

    const Strand& strand() const { return strand_; }

    // One whole message. Pings and the server's close frame are answered inside. The
    // server's close frame and the end of the stream come back as a frame marked closed;
    // every other failure (transport, TLS, a message over MAX_INBOUND_MESSAGE, a text that
    // is not UTF-8, any other protocol violation) as an error, once the closing handshake
    // is over or CLOSING_TIMEOUT has passed.
    virtual boost::asio::awaitable<Result<WsFrame>> read() = 0;

    // One text message, written out to the connection before this completes.
    virtual boost::asio::awaitable<Result<void>> write_text(std::string text) = 0;

    // Called on the strand, inside a pending read(), as soon as the server's close frame
    // has arrived. read() itself completes only once the server has also closed the
    // connection, which a server may never do.
    void on_close_frame(std::function<void()> handler) { close_frame_ = std::move(handler); }

  protected:
    void close_frame_arrived() {
        NORV_DCHECK_ON_SEQUENCE(on_strand_);
        close_frame_seen_.store(true);
        if (close_frame_) {
            close_frame_();
        }
    }

    // Every read, write and close runs on strand().
    SequenceChecker on_strand_;

  private:
    friend class WsHalf;
    friend std::pair<WsHalf, WsHalf> split(std::shared_ptr<WsStream> stream);

    // Shuts the connection without a close frame. Called on the strand.
    virtual void close_transport() = 0;

    Strand strand_;
    std::function<void()> close_frame_;
    std::atomic<int> halves_{0};
    std::atomic<bool> close_frame_seen_{false};
    std::atomic<bool> transport_closing_{false};
};

// A share of an open stream: the receiving half (kept by the session) or the sending half
// (kept by the writer task). When both halves are gone the connection is closed; after the
// server's close frame, as soon as either goes, since nothing more can be sent then.
class WsHalf {
  public:
    WsHalf() = default;
    WsHalf(WsHalf&& other) noexcept = default;
    WsHalf& operator=(WsHalf&& other) noexcept;
    WsHalf(const WsHalf&) = delete;
    WsHalf& operator=(const WsHalf&) = delete;
    ~WsHalf() { reset(); }

    WsStream& operator*() const { return *stream_; }
    WsStream* operator->() const { return stream_.get(); }
    const std::shared_ptr<WsStream>& shared() const { return stream_; }
    explicit operator bool() const { return stream_ != nullptr; }

    void reset();

  private:
    friend std::pair<WsHalf, WsHalf> split(std::shared_ptr<WsStream> stream);
    explicit WsHalf(std::shared_ptr<WsStream> stream);

    std::shared_ptr<WsStream> stream_;
};

// The receiving half first, then the sending half.
std::pair<WsHalf, WsHalf> split(std::shared_ptr<WsStream> stream);

// Resolves, connects, runs TLS for "wss" and the opening handshake. The stream is bound to
// `strand`; this may be awaited from any executor. The error is the client's own text.
boost::asio::awaitable<Result<std::shared_ptr<WsStream>>> connect_websocket(std::string url,
                                                                            Strand strand);

}  // namespace helper::net

#include "ws_test_server.h"

#include <array>
#include <cstdint>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace helper::net::testing {
namespace {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using asio::ip::tcp;
using boost::system::error_code;
}  // namespace

struct WsTestServer::Connection {
    enum class Kind { Text, Binary, Ping, Close, CloseThenSilence, TextThenSilence };
    virtual ~Connection() = default;
    virtual void queue(Kind kind, std::string data) = 0;
    virtual void drop() = 0;
};

namespace {

// One final, unmasked text frame around `payload`.
std::string text_frame(const std::string& payload) {
    std::string frame("\x81", 1);
    const std::uint64_t size = payload.size();
    if (size < 126) {
        frame += static_cast<char>(size);
    } else if (size <= 0xFFFF) {
        frame += static_cast<char>(126);
        frame += static_cast<char>(size >> 8);
        frame += static_cast<char>(size & 0xFF);
    } else {
        frame += static_cast<char>(127);
        for (int shift = 56; shift >= 0; shift -= 8) {
            frame += static_cast<char>((size >> shift) & 0xFF);
        }
    }
    return frame + payload;
}

template <class Stream>
struct BasicConnection final : WsTestServer::Connection,
                               std::enable_shared_from_this<BasicConnection<Stream>> {
    explicit BasicConnection(websocket::stream<Stream>& s) : ws(s) {}

    void queue(Kind kind, std::string data) override {
        pending.emplace_back(kind, std::move(data));
        // At most one write_all runs per connection; while it does, new frames just join the
        // queue. Both run on the server thread, so the flag needs no lock.
        if (!writing) {
            writing = true;
            asio::co_spawn(ws.get_executor(), write_all(this->shared_from_this()), asio::detached);
        }
    }

    static asio::awaitable<void> write_all(std::shared_ptr<BasicConnection> self) {
        while (!self->pending.empty() && !self->gone) {
            auto [kind, data] = std::move(self->pending.front());
            self->pending.pop_front();
            error_code ec;
            auto token = asio::redirect_error(asio::use_awaitable, ec);
            switch (kind) {
                case Kind::Text:
                    self->ws.text(true);
                    co_await self->ws.async_write(asio::buffer(data), token);
                    break;
                case Kind::Binary:
                    self->ws.binary(true);
                    co_await self->ws.async_write(asio::buffer(data), token);
                    break;
                case Kind::Ping:
                    co_await self->ws.async_ping({}, token);
                    break;
                case Kind::Close:
                    co_await self->ws.async_close(websocket::close_code::normal, token);
                    break;
                case Kind::CloseThenSilence:
                case Kind::TextThenSilence: {
                    // Stop the WebSocket reader so that the client's reply goes unanswered,
                    // then write the frame (unmasked) by hand: a close with status 1000, or
                    // a text frame that the stream itself would not let through unchecked.
                    self->silent = true;
                    beast::get_lowest_layer(self->ws).cancel();
                    std::string frame = kind == Kind::CloseThenSilence
                                            ? std::string("\x88\x02\x03\xE8", 4)
                                            : text_frame(data);
                    co_await asio::async_write(self->ws.next_layer(), asio::buffer(frame), token);
                    break;
                }
            }
        }
        self->writing = false;
    }

    // Acts on the TCP socket itself, so the client gets neither a close frame nor a TLS shutdown.
    // Does not wait for the queue: frames still pending are lost.
    void drop() override {
        gone = true;
        error_code ignored;
        beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(ws).close();
    }

    websocket::stream<Stream>& ws;
    std::deque<std::pair<Kind, std::string>> pending;
    bool writing = false;
    bool gone = false;
    bool silent = false;
};

}  // namespace

WsTestServer::WsTestServer(Options options)
    : options_(std::move(options)),
      acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    // Bound to port 0, so the system picked a free port; url() needs the real one.
    port_ = acceptor_.local_endpoint().port();
    if (options_.cert_file) {
        tls_.emplace(ssl::context::tls_server);
        tls_->use_certificate_chain_file(*options_.cert_file);
        tls_->use_private_key_file(*options_.key_file, ssl::context::pem);
    }
    asio::co_spawn(
        io_,
        [this]() -> asio::awaitable<void> {
            for (;;) {
                error_code ec;
                tcp::socket socket =
                    co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, ec));
                // Closing the acceptor in the destructor ends the loop here.
                if (ec) {
                    co_return;
                }
                asio::co_spawn(
                    io_,
                    [this, s = std::move(socket)]() mutable -> asio::awaitable<void> {
                        if (tls_) {
                            websocket::stream<ssl::stream<beast::tcp_stream>> ws(std::move(s),
                                                                                 *tls_);
                            error_code hec;
                            co_await ws.next_layer().async_handshake(
                                ssl::stream_base::server,
                                asio::redirect_error(asio::use_awaitable, hec));
                            // A client that rejects the certificate ends here and is never counted
                            // in connections_.
                            if (!hec) {
                                co_await serve_ws(ws);
                            }
                        } else {
                            websocket::stream<beast::tcp_stream> ws(std::move(s));
                            co_await serve_ws(ws);
                        }
                    },
                    asio::detached);
            }
        },
        asio::detached);
    // Started last, when the accept coroutine is already spawned; run() would return at once if it
    // found no work.
    thread_ = std::thread([this] { io_.run(); });
}

// The clean-up is posted because the acceptor and current_ belong to the server thread. stop()
// makes run() return even with coroutines unfinished, so the join does not hang on an open
// connection.
WsTestServer::~WsTestServer() {
    asio::post(io_, [this] {
        error_code ignored;
        acceptor_.close(ignored);
        if (current_) {
            current_->drop();
        }
        io_.stop();
    });
    thread_.join();
}

template <class Ws>
asio::awaitable<void> WsTestServer::serve_ws(Ws& ws) {
    error_code ec;
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    co_await http::async_read(ws.next_layer(), buffer, request,
                              asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        co_return;
    }
    {
        std::lock_guard lock(mutex_);
        std::string headers;
        for (const auto& field : request) {
            headers += std::string(field.name_string()) + ": " + std::string(field.value()) + "\n";
        }
        request_ = headers;
    }
    if (options_.refuse_handshake) {
        http::response<http::string_body> response(http::status::forbidden, 11);
        response.body() = "no";
        response.prepare_payload();
        co_await http::async_write(ws.next_layer(), response,
                                   asio::redirect_error(asio::use_awaitable, ec));
        co_return;
    }
    co_await ws.async_accept(request, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        co_return;
    }
    using Stream = std::remove_reference_t<decltype(ws.next_layer())>;
    auto connection = std::make_shared<BasicConnection<Stream>>(ws);
    current_ = connection;
    {
        std::lock_guard lock(mutex_);
        ++connections_;
        connected_ = true;
    }
    changed_.notify_all();
    for (;;) {
        beast::flat_buffer message;
        co_await ws.async_read(message, asio::redirect_error(asio::use_awaitable, ec));
        if (ec || connection->silent) {
            break;  // silent: a read that was already done when it was cancelled
        }
        if (ws.got_text()) {
            std::lock_guard lock(mutex_);
            messages_.push_back(beast::buffers_to_string(message.data()));
        }
        changed_.notify_all();
    }
    if (connection->silent) {
        // Take whatever the client sends, unanswered, until it closes the connection.
        std::array<char, 512> discard;
        auto& socket = beast::get_lowest_layer(ws).socket();
        do {
            co_await socket.async_read_some(asio::buffer(discard),
                                            asio::redirect_error(asio::use_awaitable, ec));
        } while (!ec);
    }
    connection->gone = true;
    // Let a pending write finish with the stream still alive.
    while (connection->writing) {
        asio::steady_timer wait(io_, std::chrono::milliseconds(1));
        co_await wait.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    if (current_ == connection) {
        current_.reset();
    }
    {
        std::lock_guard lock(mutex_);
        connected_ = false;
    }
    changed_.notify_all();
}

std::string WsTestServer::url(const std::string& host) const {
    return std::string(options_.cert_file ? "wss://" : "ws://") + host + ":" +
           std::to_string(port_) + "/ws";
}

std::vector<std::string> WsTestServer::messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

// On a time-out this returns what has arrived, possibly fewer than `count`, so callers check the
// size before indexing.
std::vector<std::string> WsTestServer::wait_messages(std::size_t count,
                                                     std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return messages_.size() >= count; });
    return messages_;
}

// Looks through every message since the start, so one that came before the call counts too.
// `match` runs with the mutex held and must not call messages() or the other locking methods.
bool WsTestServer::wait_for(const std::function<bool(const std::string&)>& match,
                            std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        for (const auto& m : messages_) {
            if (match(m)) {
                return true;
            }
        }
        return false;
    });
}

std::string WsTestServer::request() const {
    std::lock_guard lock(mutex_);
    return request_;
}

std::size_t WsTestServer::connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

bool WsTestServer::wait_disconnected(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The count tells a connection that ended from one that has not started, as connected_ is
    // false in both cases.
    return changed_.wait_for(lock, timeout, [&] { return connections_ > 0 && !connected_; });
}

// Returns before the action has run. Actions run on the server thread in the order they were
// posted, which keeps a test's frames in sequence.
void WsTestServer::with_connection(std::function<void(Connection&)> action) {
    asio::post(io_, [this, action = std::move(action)] {
        if (current_) {
            action(*current_);
        }
    });
}

void WsTestServer::send_text(std::string text) {
    with_connection([t = std::move(text)](Connection& c) mutable {
        c.queue(Connection::Kind::Text, std::move(t));
    });
}
void WsTestServer::send_binary(std::string data) {
    with_connection([d = std::move(data)](Connection& c) mutable {
        c.queue(Connection::Kind::Binary, std::move(d));
    });
}
void WsTestServer::send_ping() {
    with_connection([](Connection& c) { c.queue(Connection::Kind::Ping, {}); });
}
void WsTestServer::send_close() {
    with_connection([](Connection& c) { c.queue(Connection::Kind::Close, {}); });
}
void WsTestServer::send_close_then_silence() {
    with_connection([](Connection& c) { c.queue(Connection::Kind::CloseThenSilence, {}); });
}
void WsTestServer::send_text_then_silence(std::string text) {
    with_connection([t = std::move(text)](Connection& c) mutable {
        c.queue(Connection::Kind::TextThenSilence, std::move(t));
    });
}
void WsTestServer::drop() {
    with_connection([](Connection& c) { c.drop(); });
}

}  // namespace helper::net::testing

#pragma once

// A WebSocket server on loopback for the session's tests: accepts one connection at a time,
// records every text message it receives and the handshake request, and sends what the test
// scripts. Runs on a thread of its own.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

namespace helper::net::testing {

using namespace std::chrono_literals;

class WsTestServer {
  public:
    struct Options {
        std::optional<std::string> cert_file;  // PEM chain: TLS when set
        std::optional<std::string> key_file;
        bool refuse_handshake = false;  // answer the upgrade with 403
    };

    explicit WsTestServer(Options options);
    WsTestServer() : WsTestServer(Options{}) {}
    ~WsTestServer();
    WsTestServer(const WsTestServer&) = delete;
    WsTestServer& operator=(const WsTestServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "ws://127.0.0.1:<port>/ws" or wss with the given host.
    std::string url(const std::string& host = "127.0.0.1") const;

    // Text messages received on every connection so far, in order.
    std::vector<std::string> messages() const;
    // Waits until at least `count` messages arrived; returns all of them.
    std::vector<std::string> wait_messages(std::size_t count,
                                           std::chrono::milliseconds timeout = 5000ms) const;
    // Waits until a message satisfying `match` arrived; false on time-out.
    bool wait_for(const std::function<bool(const std::string&)>& match,
                  std::chrono::milliseconds timeout = 5000ms) const;
    // The handshake request of the latest connection, header lines as received.
    std::string request() const;
    std::size_t connections() const;
    // Waits until the latest connection is over (the peer closed or failed it).
    bool wait_disconnected(std::chrono::milliseconds timeout = 5000ms) const;

    void send_text(std::string text);
    void send_binary(std::string data);
    void send_ping();
    void send_close();  // a close frame
    // A close frame, after which the server answers nothing and keeps its side of the
    // connection open until the client closes it.
    void send_close_then_silence();
    // A text message (any bytes, UTF-8 or not) after which the server reads and answers
    // nothing: the client's close frame goes unanswered and the connection stays open
    // until the client closes it.
    void send_text_then_silence(std::string text);
    void drop();  // closes TCP without a close frame

    struct Connection;

  private:
    template <class Ws>
    boost::asio::awaitable<void> serve_ws(Ws& ws);
    void with_connection(std::function<void(Connection&)> action);

    Options options_;
    boost::asio::io_context io_;
    std::optional<boost::asio::ssl::context> tls_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> messages_;
    std::string request_;
    std::size_t connections_ = 0;
    bool connected_ = false;
    std::shared_ptr<Connection> current_;  // used on the server thread only

    std::thread thread_;
};

}  // namespace helper::net::testing

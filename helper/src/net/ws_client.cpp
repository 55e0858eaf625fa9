#include "net/ws_client.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <exception>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "net/trust_store.h"

namespace helper::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using boost::system::error_code;

std::string lower(std::string_view text) {
    std::string out(text);
    // Goes through unsigned char, because std::tolower is undefined for negative values.
    std::ranges::transform(out, out.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The whole text must be digits: "80a" fails since from_chars stops at the "a", and "0" and
// "65536" fail the range. The length limit still lets "00080" through.
bool valid_port(std::string_view text) {
    if (text.empty() || text.size() > 5) {
        return false;
    }
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc{} && end == text.data() + text.size() && value >= 1 && value <= 65535;
}

// Only parses the text; no name is looked up.
bool is_ip_literal(const std::string& host) {
    error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

// How often a pending read looks whether its stream has begun to close.
constexpr std::chrono::milliseconds CLOSING_CHECK_INTERVAL{250};

std::string read_error_text(const error_code& ec) {
    if (ec == websocket::error::message_too_big) {
        return fmt::format("the server sent a message over the limit of {} MiB",
                           MAX_INBOUND_MESSAGE >> 20);
    }
    if (ec == websocket::error::bad_frame_payload) {
        return "the server sent a text message that is not valid UTF-8";
    }
    if (ec == beast::error::timeout) {
        return fmt::format(
            "the connection failed and the server did not finish closing it "
            "within {} s",
            CLOSING_TIMEOUT.count());
    }
    return ec.message();
}

template <class Next>
class BasicWs final : public WsStream {
  public:
    template <class... Args>
    BasicWs(Strand strand, std::shared_ptr<ssl::context> tls, Args&&... args)
        : WsStream(std::move(strand)), tls_(std::move(tls)), ws_(std::forward<Args>(args)...) {
        ws_.read_message_max(MAX_INBOUND_MESSAGE);
        ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
            if (kind == websocket::frame_type::close) {
                close_frame_arrived();
            }
        });
    }

    websocket::stream<Next>& ws() { return ws_; }

    asio::awaitable<Result<WsFrame>> read() override {
        NORV_DCHECK_ON_SEQUENCE(on_strand_);
        using namespace asio::experimental::awaitable_operators;
        beast::flat_buffer buffer;
        error_code ec;
        closing_timed_out_ = false;
        // The watchdog never completes by itself: the read ends the pair.
        co_await (ws_.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec)) ||
                  bound_closing_handshake());
        NORV_DCHECK_ON_SEQUENCE(on_strand_);
        if (closing_timed_out_) {
            ec = beast::error::timeout;
        }
        if (ec == websocket::error::closed || ec == asio::error::eof) {
            co_return WsFrame{false, true, {}};
        }
        if (ec) {
            co_return fail(read_error_text(ec));
        }
        co_return WsFrame{ws_.got_text(), false, beast::buffers_to_string(buffer.data())};
    }

    asio::awaitable<Result<void>> write_text(std::string text) override {
        NORV_DCHECK_ON_SEQUENCE(on_strand_);
        // After a close frame (the server's, answered while reading) no data frame may
        // follow; the stream itself would still write one while the connection closes.
        if (!ws_.is_open()) {
            co_return fail("the WebSocket is closed");
        }
        error_code ec;
        ws_.text(true);
        co_await ws_.async_write(asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
        NORV_DCHECK_ON_SEQUENCE(on_strand_);
        if (ec) {
            co_return fail(ec.message());
        }
        co_return Result<void>{};
    }

  private:
    // Beast answers a protocol violation (or the server's close frame) inside the pending
    // read: it sends a close frame and then waits for the server to end the connection,
    // with no time limit of its own there. Once the stream is no longer open, the server
    // gets CLOSING_TIMEOUT; then the connection is dropped and the read ends.
    asio::awaitable<void> bound_closing_handshake() {
        asio::steady_timer tick(co_await asio::this_coro::executor);
        std::optional<std::chrono::steady_clock::time_point> deadline;
        for (;;) {
            tick.expires_after(CLOSING_CHECK_INTERVAL);
            auto [ec] = co_await tick.async_wait(asio::as_tuple(asio::use_awaitable));
            NORV_DCHECK_ON_SEQUENCE(on_strand_);
            if (ec) {
                co_return;  // the read is over
            }
            if (ws_.is_open() || closing_timed_out_) {
                continue;
            }
            const auto now = std::chrono::steady_clock::now();
            if (!deadline) {
                deadline = now + CLOSING_TIMEOUT;
            } else if (now >= *deadline) {
                closing_timed_out_ = true;
                close_transport();
            }
        }
    }

    void close_transport() override {
        NORV_DCHECK_ON_SEQUENCE(on_strand_);
        error_code ignored;
        beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(ws_).close();
    }

    bool closing_timed_out_ = false;
    std::shared_ptr<ssl::context> tls_;  // outlives the stream that uses it
    websocket::stream<Next> ws_;
};

using PlainWs = BasicWs<beast::tcp_stream>;
using SecureWs = BasicWs<ssl::stream<beast::tcp_stream>>;

// The standard handshake headers only: Beast's own decorator adds nothing on the client,
// and any User-Agent a later Beast might add is removed. Also the stream's write settings.
void standard_handshake_only(auto& ws) {
    // Every message goes out as one frame, whatever its size.
    ws.auto_fragment(false);
    ws.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& request) { request.erase(http::field::user_agent); }));
}

std::string tls_error_text(SSL* ssl_handle, const error_code& ec) {
    // Looked at first because it names the reason, such as an expired certificate, where the error
    // code tells only that verification failed. It stays X509_V_OK when the handshake failed for
    // some other cause.
    const long verify = SSL_get_verify_result(ssl_handle);
    if (verify != X509_V_OK) {
        return fmt::format("TLS handshake failed: certificate verify failed ({})",
                           X509_verify_cert_error_string(verify));
    }
    return fmt::format("TLS handshake failed: {}", ec.message());
}

template <class Ws>
asio::awaitable<Result<void>> handshake(Ws& ws, const WsUrl& url) {
    standard_handshake_only(ws);
    // Kept so that a refusal can report the status, for example "(HTTP 403 Forbidden)".
    websocket::response_type response;
    error_code ec;
    co_await ws.async_handshake(response, url.host_header, url.target,
                                asio::redirect_error(asio::use_awaitable, ec));
    if (ec == websocket::error::upgrade_declined) {
        co_return fail(fmt::format("WebSocket handshake refused by the server (HTTP {} {})",
                                   response.result_int(), std::string(response.reason())));
    }
    if (ec) {
        co_return fail(fmt::format("WebSocket handshake failed: {}", ec.message()));
    }
    co_return Result<void>{};
}

asio::awaitable<Result<std::shared_ptr<WsStream>>> connect_on_strand(WsUrl url, Strand strand) {
    error_code ec;
    tcp::resolver resolver(strand);
    auto endpoints = co_await resolver.async_resolve(url.host, url.port,
                                                     asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        co_return fail(fmt::format("cannot resolve {}: {}", url.host, ec.message()));
    }

    if (!url.secure) {
        // The first strand goes to the base class, the null stands for the absent TLS context, and
        // the last strand builds the TCP stream.
        auto stream = std::make_shared<PlainWs>(strand, nullptr, strand);
        co_await beast::get_lowest_layer(stream->ws())
            .async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            co_return fail(
                fmt::format("cannot connect to {}:{}: {}", url.host, url.port, ec.message()));
        }
        if (auto shaken = co_await handshake(stream->ws(), url); !shaken) {
            co_return fail(std::move(shaken.error()));
        }
        co_return std::shared_ptr<WsStream>(std::move(stream));
    }

    auto tls = std::make_shared<ssl::context>(ssl::context::tls_client);
    // This checks the certificate chain only. The match with the host is set up separately below
    // and has to be in place before the TLS handshake; without it a valid certificate for another
    // host would pass.
    tls->set_verify_mode(ssl::verify_peer);
    load_trust_roots(*tls);
    auto stream = std::make_shared<SecureWs>(strand, tls, strand, *tls);
    SSL* handle = stream->ws().next_layer().native_handle();
    // An address is compared with the IP addresses in the certificate, and no SNI is sent, since
    // SNI carries DNS names only.
    if (is_ip_literal(url.host)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(handle), url.host.c_str());
    } else {
        // SNI; the OpenSSL macro for this hides an old-style cast.
        SSL_ctrl(handle, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                 const_cast<char*>(url.host.c_str()));
        // A wildcard must fill the whole label: "*.example.com" may match, "w*.example.com" does
        // not.
        SSL_set_hostflags(handle, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        SSL_set1_host(handle, url.host.c_str());
    }
    co_await beast::get_lowest_layer(stream->ws())
        .async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        co_return fail(
            fmt::format("cannot connect to {}:{}: {}", url.host, url.port, ec.message()));
    }
    co_await stream->ws().next_layer().async_handshake(
        ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        co_return fail(tls_error_text(handle, ec));
    }
    if (auto shaken = co_await handshake(stream->ws(), url); !shaken) {
        co_return fail(std::move(shaken.error()));
    }
    co_return std::shared_ptr<WsStream>(std::move(stream));
}

}  // namespace

Result<WsUrl> parse_ws_url(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) {
        return fail(fmt::format("invalid WebSocket URL \"{}\"", url));
    }
    const std::string scheme = lower(url.substr(0, scheme_end));
    WsUrl out;
    if (scheme == "ws") {
        out.port = "80";
    } else if (scheme == "wss") {
        out.secure = true;
        out.port = "443";
    } else {
        return fail(fmt::format("unsupported URL scheme \"{}\" (only ws and wss)",
                                url.substr(0, scheme_end)));
    }
    std::string_view rest = url.substr(scheme_end + 3);
    if (rest.find('#') != std::string_view::npos) {
        return fail(fmt::format("invalid WebSocket URL \"{}\": fragments are not allowed", url));
    }
    const auto authority_end = rest.find_first_of("/?");
    // With no "/" or "?" the position is npos, and substr takes all that is left.
    const std::string_view authority = rest.substr(0, authority_end);
    std::string_view target =
        authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
    if (authority.find('@') != std::string_view::npos) {
        return fail(fmt::format("invalid WebSocket URL \"{}\": user info is not allowed", url));
    }

    std::string_view host = authority;
    std::optional<std::string_view> port;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) {
            return fail(fmt::format("invalid WebSocket URL \"{}\": bad IPv6 address", url));
        }
        // For "[::1]:9000" the bracket closes at index 4, so the host is "::1" and `after` is
        // ":9000". The host loses its brackets, as the resolver and the certificate check want the
        // bare address.
        host = authority.substr(1, close - 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (!after.starts_with(':')) {
                return fail(fmt::format("invalid WebSocket URL \"{}\"", url));
            }
            port = after.substr(1);
        }
        if (!is_ip_literal(std::string(host))) {
            return fail(fmt::format("invalid WebSocket URL \"{}\": bad IPv6 address", url));
        }
    } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty()) {
        return fail(fmt::format("invalid WebSocket URL \"{}\": no host", url));
    }
    // The optional tells a missing port, which keeps the scheme's default, from an empty one as in
    // "host:", which is refused.
    if (port) {
        if (!valid_port(*port)) {
            return fail(fmt::format("invalid WebSocket URL \"{}\": bad port", url));
        }
        out.port = std::string(*port);
    }
    out.host = std::string(host);
    // As written in the URL, with brackets and port, unlike the bare host.
    out.host_header = std::string(authority);
    out.target = target.empty() ? std::string("/") : std::string(target);
    // A request target has to begin with a slash, so "?x=1" becomes "/?x=1".
    if (out.target.starts_with('?')) {
        out.target.insert(0, "/");
    }
    return out;
}

// Each half that holds the stream counts once in halves_. Moving a half passes its count on
// without changing the number.
WsHalf::WsHalf(std::shared_ptr<WsStream> stream) : stream_(std::move(stream)) {
    stream_->halves_.fetch_add(1);
}

WsHalf& WsHalf::operator=(WsHalf&& other) noexcept {
    if (this != &other) {
        // Gives up the stream held so far, which may close it. Moving then leaves `other` empty,
        // so a later reset of it does not count down again; the self-check keeps a half from
        // dropping its own stream.
        reset();
        stream_ = std::move(other.stream_);
    }
    return *this;
}

void WsHalf::reset() {
    if (!stream_) {
        return;
    }
    // Empties this half first, so that a second reset does nothing, while the local pointer keeps
    // the stream alive.
    auto stream = std::move(stream_);
    // fetch_sub returns the count before the subtraction: of two halves the first gets 2, the last
    // gets 1.
    const bool last = stream->halves_.fetch_sub(1) == 1;
    // The exchange lets just one caller through. After a close frame the first half to go posts
    // the close, and the second finds the flag set. The work is posted because the socket may only
    // be touched on the strand, and the captured pointer keeps the stream alive until then.
    if ((last || stream->close_frame_seen_.load()) && !stream->transport_closing_.exchange(true)) {
        // A pending read is aborted and the socket closes, without a close frame of ours.
        asio::post(stream->strand(), [stream] { stream->close_transport(); });
    }
}

std::pair<WsHalf, WsHalf> split(std::shared_ptr<WsStream> stream) {
    // Copies the pointer while the next line moves it, so both halves are counted before either is
    // handed out.
    WsHalf receiving(stream);
    WsHalf sending(std::move(stream));
    return {std::move(receiving), std::move(sending)};
}

asio::awaitable<Result<std::shared_ptr<WsStream>>> connect_websocket(std::string url,
                                                                     Strand strand) {
    auto parsed = parse_ws_url(url);
    if (!parsed) {
        co_return fail(std::move(parsed.error()));
    }
    try {
        // Runs the whole attempt on the given strand, whatever executor the caller is on, and
        // resumes the caller on its own.
        co_return co_await asio::co_spawn(strand, connect_on_strand(std::move(*parsed), strand),
                                          asio::use_awaitable);
    } catch (const std::exception& e) {
        // The TLS context and stream report their own set-up failures by throwing.
        co_return fail(fmt::format("cannot set up the connection: {}", e.what()));
    }
}

}  // namespace helper::net

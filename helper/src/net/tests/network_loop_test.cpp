#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "net/server_url.h"
#include "net/session.h"
#include "net/ws_client.h"
#include "session_harness.h"
#include "ws_test_server.h"

namespace helper::net::testing {
namespace {

namespace fs = std::filesystem;

// Received messages are compared with this as whole strings, so key order and spacing count. The
// digits are those of code_012345().
const std::string JOIN = R"({"type":"join","code":"012345","role":"agent","controllable":true})";

// Skips states of other kinds while waiting, up to wait_state's default of 5 s. Nothing is
// returned on a time-out, and since an empty optional never equals a string, comparing the result
// with a text also fails when no Failed state arrived.
std::optional<std::string> wait_failed(StatusReceiver& status) {
    if (auto failed = wait_state<ui::Failed>(status)) {
        return failed->text;
    }
    return std::nullopt;
}

TEST(NetworkLoop, RunsOneSessionPerConnectAndEndsWithTheWindow) {
    WsTestServer server;
    setenv("NORV_SERVER", server.url().c_str(), 1);
    Runtime runtime;
    // The short pairing time-out lets a session that is never peered end by itself, so each round
    // below takes about 100 ms.
    auto loop = start_network_loop(runtime, {.pairing_timeout = 100ms});

    // Stop while idle: nothing happens.
    loop.commands.send(ui::Stop{});
    // An absence cannot be waited for, so the loop gets a fixed time to react wrongly before the
    // checks.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(drain(loop.status).empty());
    EXPECT_EQ(server.connections(), 0u);

    // Two sessions in a row, each ending at the pairing timer.
    for (std::size_t round = 1; round <= 2; ++round) {
        // The loop has to accept a new Connect after a failed session. The server's connection
        // count must then equal the round number, which shows that a failure leads neither to a
        // retry nor to a refusal of the next Connect.
        loop.commands.send(ui::Connect{code_012345()});
        ASSERT_TRUE(wait_state<ui::Connecting>(loop.status));
        EXPECT_EQ(wait_failed(loop.status),
                  "연결하지 못했습니다. 번호가 맞는지 확인하고 다시 시도해 주세요");
        EXPECT_EQ(server.connections(), round);
    }

    // A session that ends without error (peer left) adds nothing after Ended.
    loop.commands.send(ui::Connect{code_012345()});
    ASSERT_TRUE(wait_state<ui::Connecting>(loop.status));
    ASSERT_TRUE(server.wait_for([](const std::string& m) { return m == JOIN; }));
    // The three sessions send the same join text, so a matching message alone does not say which
    // session sent it. The count reaching 3 shows that the third connection exists before
    // peer_left is sent.
    while (server.connections() < 3) {
        std::this_thread::sleep_for(2ms);
    }
    server.send_text(R"({"type":"peer_left"})");
    ASSERT_TRUE(wait_state<ui::Ended>(loop.status));
    std::this_thread::sleep_for(150ms);  // past the pairing time-out of a live session
    EXPECT_TRUE(drain(loop.status).empty());

    // Dropping the sender closes the command channel, which is how the loop learns that the window
    // has gone. The future becomes ready once the loop's coroutine has returned.
    loop.commands.reset();
    EXPECT_EQ(loop.done.wait_for(5s), std::future_status::ready);
}

// Replaces the start of streaming with one that fails at once. The contexts are added from the
// inside out, so the last one added is the outermost and comes first in the displayed text.
boost::asio::awaitable<Result<std::shared_ptr<rtc::PeerConnection>>> fail_with_chain(
    StreamingInputs) {
    co_return fail(Error("원인").context("안쪽 단계").context("바깥 단계"));
}

TEST(NetworkLoop, FailedShowsTheWholeChain) {
    WsTestServer server;
    setenv("NORV_SERVER", server.url().c_str(), 1);
    Runtime runtime;
    auto loop = start_network_loop(runtime, {.start_streaming = fail_with_chain});
    loop.commands.send(ui::Connect{code_012345()});
    ASSERT_TRUE(server.wait_for([](const std::string& m) { return m == JOIN; }));
    // Streaming starts once the session has both a peer and a server list. An empty list counts as
    // received, so these two messages are enough to reach fail_with_chain.
    server.send_text(R"({"type":"peered","peer":"agent","polite":false})");
    server.send_text(R"({"type":"ice_servers","servers":[]})");
    EXPECT_EQ(wait_failed(loop.status), "바깥 단계: 안쪽 단계: 원인");
    loop.commands.reset();
    EXPECT_EQ(loop.done.wait_for(5s), std::future_status::ready);
}

// The waiting screen never outlives the connection: a server that closes it, or a text over
// the limit, while the window says it is connecting ends in Failed with the reason.
TEST(NetworkLoop, TheConnectionsEndWhileConnectingShowsFailed) {
    struct Row {
        const char* name;
        std::function<void(WsTestServer&)> cause;
        std::string failed;
    };
    const std::vector<Row> rows = {
        {"close frame", [](WsTestServer& w) { w.send_close(); },
         "서버와의 연결이 끊어졌습니다: the server closed the connection"},
        {"message over the limit",
         [](WsTestServer& w) { w.send_text(std::string(MAX_INBOUND_MESSAGE + 1, 'x')); },
         "서버와의 연결이 끊어졌습니다: the server sent a message over the limit of 64 MiB"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        WsTestServer server;
        setenv("NORV_SERVER", server.url().c_str(), 1);
        Runtime runtime;
        // A pairing wait that a slow build's 64 MiB transfer cannot outlast.
        auto loop = start_network_loop(runtime, {.pairing_timeout = std::chrono::minutes(10)});
        loop.commands.send(ui::Connect{code_012345()});
        ASSERT_TRUE(wait_state<ui::Connecting>(loop.status));
        ASSERT_TRUE(server.wait_for([](const std::string& m) { return m == JOIN; }));
        row.cause(server);
        if (auto failed = wait_state<ui::Failed>(loop.status, 30s)) {
            EXPECT_EQ(failed->text, row.failed);
        } else {
            ADD_FAILURE() << "the window still says it is connecting";
        }
        loop.commands.reset();
        EXPECT_EQ(loop.done.wait_for(5s), std::future_status::ready);
    }
}

TEST(NetworkLoop, WindowClosingDuringASessionLeavesAndEndsTheLoop) {
    WsTestServer server;
    setenv("NORV_SERVER", server.url().c_str(), 1);
    Runtime runtime;
    auto loop = start_network_loop(runtime);
    loop.commands.send(ui::Connect{code_012345()});
    ASSERT_TRUE(server.wait_for([](const std::string& m) { return m == JOIN; }));
    // Waiting for the join first makes sure that a session is under way, so this close has to pass
    // through the session to end the loop. The leave message checked below shows that the session
    // said goodbye on its way out.
    loop.commands.reset();
    EXPECT_EQ(loop.done.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(server.wait_for([](const std::string& m) { return m == R"({"type":"leave"})"; }));
}

TEST(NetworkLoop, ConnectionFailuresShowTheClientsOwnError) {
    WsTestServer refusing({.cert_file = {}, .key_file = {}, .refuse_handshake = true});
    // The server lives only inside the lambda, while its URL is returned by value. Once the lambda
    // returns, the port has no listener and a connection to it is refused.
    const std::string closed_port = [] {
        WsTestServer gone;
        return gone.url();
    }();
    struct Row {
        std::string url;
        std::string expected_part;
    };
    // The first two rows fail while connecting. The other four fail on the URL itself, so they
    // need no server.
    const std::vector<Row> rows = {
        {refusing.url(), "HTTP 403"},  {closed_port, "cannot connect"},
        {"", "invalid WebSocket URL"}, {"http://127.0.0.1/ws", "unsupported URL scheme"},
        {"ws://", "no host"},          {"ws://127.0.0.1:99999/ws", "bad port"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.url);
        setenv("NORV_SERVER", row.url.c_str(), 1);
        Runtime runtime;
        auto loop = start_network_loop(runtime);
        loop.commands.send(ui::Connect{code_012345()});
        const auto text = wait_failed(loop.status);
        // Stops here when no Failed state came, because the next line dereferences the optional.
        ASSERT_TRUE(text);
        EXPECT_NE(text->find(row.expected_part), std::string::npos) << *text;
        loop.commands.reset();
        EXPECT_EQ(loop.done.wait_for(5s), std::future_status::ready);
    }
    // A refused handshake must keep the join, and with it the support code, from being sent.
    EXPECT_TRUE(refusing.messages().empty());
}

// A test CA, a second CA nobody trusts, and server certificates, made with openssl.
class Pki {
  public:
    // The order matters: both authorities come before the server certificates, because signing
    // reads the authority's .pem and .key. The chain of && stops at the first failing openssl call
    // and leaves ok_ false.
    Pki() {
        std::string pattern = (fs::temp_directory_path() / "net-tls-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs a writable buffer and cannot
        // take a temporary's c_str().
        dir_ = mkdtemp(pattern.data());
        ok_ = make_ca("ca") && make_ca("other-ca") &&
              make_server("server", "ca", "DNS:localhost,IP:127.0.0.1") &&
              make_server("wrong-name", "ca", "DNS:other.example");
        // Two directories for SSL_CERT_DIR: one without roots, and one holding the CA under an
        // arbitrary file name next to a file that is not a certificate and must not disturb the
        // loading.
        fs::create_directory(dir_ / "empty");
        fs::create_directory(dir_ / "roots");
        fs::copy_file(path("ca.pem"), dir_ / "roots" / "my-root.pem");
        std::ofstream(dir_ / "roots" / "notes.txt") << "not a certificate\n";
    }
    ~Pki() { fs::remove_all(dir_); }

    bool ok() const { return ok_; }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

  private:
    // Runs the command in a subshell inside the temporary directory, so relative file names work,
    // and discards its output. True means that the whole command line exited with status 0.
    bool run(const std::string& command) const {
        return std::system(fmt::format("cd '{}' && ( {} ) >/dev/null 2>&1", dir_.string(), command)
                               .c_str()) == 0;
    }
    // Makes a self-signed certificate, leaving for example ca.key and ca.pem. The CA:TRUE
    // constraint and the keyCertSign usage are what allow it to be accepted as the issuer of other
    // certificates.
    bool make_ca(const std::string& name) const {
        return run(fmt::format(
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
            "-keyout {0}.key -out {0}.pem -days 2 -subj '/CN=Test {0}' "
            "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign",
            name));
    }
    bool make_server(const std::string& name, const std::string& ca,
                     const std::string& alt_names) const {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before openssl reads it.
        std::ofstream(dir_ / (name + ".ext"))
            << "subjectAltName=" << alt_names << "\nextendedKeyUsage=serverAuth\n";
        // First creates a key and a signing request, then has the named authority sign it with the
        // alternative names from the .ext file. For "server" and "ca" the result is server.key and
        // server.pem, signed with ca.key.
        return run(
            fmt::format("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                        "-keyout {0}.key -out {0}.csr -subj '/CN={0}' && "
                        "openssl x509 -req -in {0}.csr -CA {1}.pem -CAkey {1}.key -CAcreateserial "
                        "-days 2 -extfile {0}.ext -out {0}.pem",
                        name, ca));
    }

    fs::path dir_;
    bool ok_ = false;
};

TEST(NetworkLoop, TlsTrustsOnlyTheConfiguredRootsAndChecksTheHostName) {
    Pki pki;
    ASSERT_TRUE(pki.ok());
    struct Row {
        const char* name;
        // Base name of the .pem and .key files that the server presents.
        std::string cert;
        std::optional<std::string> cert_file;
        std::optional<std::string> cert_dir;
        std::string host;
        std::optional<std::string> error_part;  // nothing: the session opens
    };
    // Each failing row breaks one condition. In the "wrong host name" row the chain is good, but
    // the certificate is for other.example while the client connects to localhost.
    const std::vector<Row> rows = {
        {"trusted through SSL_CERT_FILE", "server", pki.path("ca.pem"), {}, "localhost", {}},
        {"trusted through SSL_CERT_DIR, any file name",
         "server",
         {},
         pki.path("roots"),
         "localhost",
         {}},
        {"IP address in the certificate", "server", pki.path("ca.pem"), {}, "127.0.0.1", {}},
        {"untrusted chain",
         "server",
         pki.path("other-ca.pem"),
         {},
         "localhost",
         "certificate verify failed"},
        {"wrong host name", "wrong-name", pki.path("ca.pem"), {}, "localhost", "hostname mismatch"},
        {"empty SSL_CERT_DIR",
         "server",
         {},
         pki.path("empty"),
         "localhost",
         "unable to get local issuer certificate"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        WsTestServer server(
            {.cert_file = pki.path(row.cert + ".pem"), .key_file = pki.path(row.cert + ".key")});
        setenv("NORV_SERVER", server.url(row.host).c_str(), 1);
        // Both variables are cleared first, otherwise a value from the previous row or from the
        // environment would still add roots and could hide a failure.
        unsetenv("SSL_CERT_FILE");
        unsetenv("SSL_CERT_DIR");
        if (row.cert_file) {
            setenv("SSL_CERT_FILE", row.cert_file->c_str(), 1);
        }
        if (row.cert_dir) {
            setenv("SSL_CERT_DIR", row.cert_dir->c_str(), 1);
        }
        Runtime runtime;
        auto loop = start_network_loop(runtime);
        loop.commands.send(ui::Connect{code_012345()});
        if (row.error_part) {
            const auto text = wait_failed(loop.status);
            ASSERT_TRUE(text);
            EXPECT_NE(text->find(*row.error_part), std::string::npos) << *text;
            // Verification has to fail before the join goes out, so the server must have received
            // no message.
            EXPECT_TRUE(server.messages().empty());
        } else {
            // The join reaching the server proves that the TLS and WebSocket handshakes both
            // succeeded.
            EXPECT_TRUE(server.wait_for([](const std::string& m) { return m == JOIN; }));
            loop.commands.send(ui::Stop{});
        }
        loop.commands.reset();
        EXPECT_EQ(loop.done.wait_for(5s), std::future_status::ready);
    }
}

TEST(WsUrl, ParsesWsAndWssOnly) {
    struct Row {
        std::string url;
        bool ok;
        bool secure = false;
        std::string host = {};
        std::string port = {};
        std::string host_header = {};
        std::string target = {};
    };
    // A missing port becomes 443 or 80 and stays out of the Host header, while an explicit 8443 is
    // kept there. IPv6 brackets are removed from the host but kept in the header, and a query
    // without a path gets a leading slash, so "?x" becomes "/?x". Ports 0 and 65536, user names,
    // fragments and an unclosed bracket are rejected.
    const std::vector<Row> rows = {
        {"wss://support.example/ws", true, true, "support.example", "443", "support.example",
         "/ws"},
        {"ws://support.example", true, false, "support.example", "80", "support.example", "/"},
        {"WSS://h.example:8443/a/b?x=1", true, true, "h.example", "8443", "h.example:8443",
         "/a/b?x=1"},
        {"ws://h.example?x", true, false, "h.example", "80", "h.example", "/?x"},
        {"ws://[::1]:9000/ws", true, false, "::1", "9000", "[::1]:9000", "/ws"},
        {"", false},
        {"support.example/ws", false},
        {"https://support.example/ws", false},
        {"ws:///ws", false},
        {"ws://h.example:/ws", false},
        {"ws://h.example:0/ws", false},
        {"ws://h.example:65536/ws", false},
        {"ws://user@h.example/ws", false},
        {"ws://h.example/ws#top", false},
        {"ws://[::1/ws", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.url);
        auto url = parse_ws_url(row.url);
        // This must stop the test on a mismatch, since the checks below read the parsed value.
        ASSERT_EQ(url.has_value(), row.ok);
        if (row.ok) {
            EXPECT_EQ(url->secure, row.secure);
            EXPECT_EQ(url->host, row.host);
            EXPECT_EQ(url->port, row.port);
            EXPECT_EQ(url->host_header, row.host_header);
            EXPECT_EQ(url->target, row.target);
        }
    }
}

TEST(ServerUrl, TakesNorvServerVerbatimUnlessUnsetOrNotUtf8) {
    EXPECT_TRUE(std::string(DEFAULT_SERVER_URL).starts_with("wss://"));
    EXPECT_TRUE(std::string(DEFAULT_SERVER_URL).ends_with("/ws"));
    struct Row {
        const char* value;
        std::string expected;
    };
    // Surrounding spaces are kept, so the value is not trimmed. Invalid UTF-8 selects the default
    // as a whole; nothing is repaired or cut out.
    const std::vector<Row> rows = {
        {nullptr, std::string(DEFAULT_SERVER_URL)},
        {"", ""},
        {" ws://h.example/ws ", " ws://h.example/ws "},
        {"wss://서버.example/ws", "wss://서버.example/ws"},
        {"ws://h\xFF.example", std::string(DEFAULT_SERVER_URL)},
        {"ws://\xC0\xAF", std::string(DEFAULT_SERVER_URL)},          // overlong
        {"ws://\xED\xA0\x80", std::string(DEFAULT_SERVER_URL)},      // surrogate
        {"ws://\xF4\x90\x80\x80", std::string(DEFAULT_SERVER_URL)},  // past U+10FFFF
        {"ws://\xE2\x82", std::string(DEFAULT_SERVER_URL)},          // cut short
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value ? row.value : "(unset)");
        EXPECT_EQ(server_url_from(row.value), row.expected);
        // The same through the variable itself, as the session reads it.
        if (row.value) {
            setenv("NORV_SERVER", row.value, 1);
        } else {
            unsetenv("NORV_SERVER");
        }
        EXPECT_EQ(server_url(), row.expected);
    }
}

}  // namespace
}  // namespace helper::net::testing

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/log.h"
#include "net/session.h"
#include "net/ws_client.h"
#include "protocol/messages.h"
#include "protocol/records.h"
#include "session_harness.h"
#include "ws_test_server.h"

namespace helper::net::testing {
namespace {

const std::string JOIN = R"({"type":"join","code":"012345","role":"agent","controllable":true})";
const std::string CONSENT = R"({"type":"consent","granted":true})";
const std::string LEAVE = R"({"type":"leave"})";
const std::string PEERED = R"({"type":"peered","peer":"agent","polite":true})";
// The offer queued by record_start as it appears on the wire, with the payload's keys in
// alphabetical order. In this raw string \r\n is the JSON escape of the line end.
const std::string OFFER = R"({"type":"signal","payload":{"sdp":{"sdp":"v=0\r\n","type":"offer"}}})";

// The JSON library quotes and escapes the text, so expected lines may contain quotes, backslashes
// or tabs.
std::string diag(std::string_view line) {
    return fmt::format(R"({{"type":"diag","msg":{}}})", protocol::Json(std::string(line)).dump());
}
// Builds a list with distinct URLs: ice_servers(2) names stun0.example and stun1.example, and
// ice_servers(0) gives an empty array. Different counts let a test tell the lists apart in the
// diagnostic lines.
std::string ice_servers(int count) {
    std::string list;
    for (int i = 0; i < count; ++i) {
        list += fmt::format(R"({}{{"urls":["stun:stun{}.example:3478"]}})", i ? "," : "", i);
    }
    return fmt::format(R"({{"type":"ice_servers","servers":[{}]}})", list);
}

std::size_t count_of(const std::vector<std::string>& messages, const std::string& wanted) {
    return static_cast<std::size_t>(std::count(messages.begin(), messages.end(), wanted));
}
// Position of the first equal message, or -1 if there is none; the result is signed for that
// reason.
std::ptrdiff_t index_of(const std::vector<std::string>& messages, const std::string& wanted) {
    const auto it = std::find(messages.begin(), messages.end(), wanted);
    return it == messages.end() ? -1 : it - messages.begin();
}
// Needed when the same text is expected more than once, since a wait for one match would already
// be satisfied by the first. Gives up after 5 s.
bool wait_count(const WsTestServer& server, const std::string& wanted, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (count_of(server.messages(), wanted) < count) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}
auto is(const std::string& wanted) {
    // Copies the text, so the predicate stays valid when it was built from a temporary such as
    // diag(...).
    return [wanted](const std::string& m) { return m == wanted; };
}

// One server and one runtime, with NORV_SERVER pointing at the server.
struct Rig {
    explicit Rig(WsTestServer::Options options = {}) : server(std::move(options)) {
        setenv("NORV_SERVER", server.url().c_str(), 1);
    }
    // The server is declared before the runtime and so is destroyed after it. Coroutines still
    // running at the end of a test therefore never outlive the server they talk to.
    WsTestServer server;
    Runtime runtime;
};

// A rig with a session whose start of streaming is recorded.
struct StreamingRig : Rig {
    RecordingStreaming streaming;
    RunningSession session = start_session(runtime, {.start_streaming = streaming.function()});

    // The agent pairs and sends `ice_count` ICE servers; succeeds once the screen is shared.
    ::testing::AssertionResult pair_and_share(int ice_count = 1) {
        if (!server.wait_for(is(JOIN))) {
            return ::testing::AssertionFailure() << "no join";
        }
        server.send_text(PEERED);
        server.send_text(ice_servers(ice_count));
        if (!wait_state<ui::Sharing>(session.status)) {
            return ::testing::AssertionFailure() << "no sharing screen";
        }
        return ::testing::AssertionSuccess();
    }
};

TEST(Session, JoinComesFirstWithOnlyTheStandardHandshake) {
    Rig rig;
    auto session = start_session(rig.runtime);
    const auto messages = rig.server.wait_messages(2);
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[0], JOIN);
    EXPECT_EQ(messages[1], diag("도우미 접속, 세션 참가함"));

    // Header names of the opening handshake, nothing else (no User-Agent).
    std::vector<std::string> names;
    std::string request = rig.server.request();
    for (std::size_t pos = 0; pos < request.size();) {
        const auto end = request.find('\n', pos);
        names.push_back(request.substr(pos, request.find(':', pos) - pos));
        pos = end + 1;
    }
    // Sorting leaves the order of the headers out of the check; only the set of names counts.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Connection", "Host", "Sec-WebSocket-Key",
                                               "Sec-WebSocket-Version", "Upgrade"}));
    EXPECT_NE(request.find(fmt::format("Host: 127.0.0.1:{}", rig.server.port())),
              std::string::npos);

    session.commands.send(ui::Stop{});
    auto result = session.wait();
    // There are two layers here: the optional says that the session ended in time, and the result
    // inside says whether it ended without an error.
    ASSERT_TRUE(result);
    EXPECT_TRUE(*result);
}

const std::string LOST = "서버와의 연결이 끊어졌습니다: ";
const std::string SERVER_CLOSED = LOST + "the server closed the connection";
const std::string TOO_BIG = LOST + "the server sent a message over the limit of 64 MiB";
const std::string NOT_UTF8 = LOST + "the server sent a text message that is not valid UTF-8";
const std::string NO_CLOSE_ANSWER =
    LOST + "the connection failed and the server did not finish closing it within 5 s";

std::string oversized() {
    return std::string(MAX_INBOUND_MESSAGE + 1, 'x');
}

TEST(Session, EachEndSendsLeaveOnlyWhenTheWindowAsks) {
    struct Row {
        const char* name;
        std::function<void(RunningSession&, WsTestServer&)> cause;
        bool leave;
        bool ended_state;
        std::optional<std::string> error;  // the session's error, when it fails
    };
    // Before the screen is shared, the server's close would leave the window waiting for
    // ever: it is an error to show.
    const std::vector<Row> rows = {
        {"stop", [](RunningSession& s, WsTestServer&) { s.commands.send(ui::Stop{}); }, true, false,
         std::nullopt},
        {"window closed", [](RunningSession& s, WsTestServer&) { s.commands.reset(); }, true, false,
         std::nullopt},
        {"close frame", [](RunningSession&, WsTestServer& w) { w.send_close(); }, false, false,
         SERVER_CLOSED},
        {"close frame, then a silent server",
         [](RunningSession&, WsTestServer& w) { w.send_close_then_silence(); }, false, false,
         SERVER_CLOSED},
        // The end of the stream, or a reset when our last lines were still unread there.
        {"connection dropped", [](RunningSession&, WsTestServer& w) { w.drop(); }, false, false,
         LOST},
        {"peer left",
         [](RunningSession&, WsTestServer& w) { w.send_text(R"({"type":"peer_left"})"); }, false,
         true, std::nullopt},
        {"message over the limit",
         [](RunningSession&, WsTestServer& w) { w.send_text(oversized()); }, false, false, TOO_BIG},
        {"text that is not UTF-8",
         [](RunningSession&, WsTestServer& w) { w.send_text("{\"type\":\"p\xff\"}"); }, false,
         false, NOT_UTF8},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig;
        auto session = start_session(rig.runtime);
        ASSERT_TRUE(rig.server.wait_for(is(diag("도우미 접속, 세션 참가함"))));
        // A Connect during the session is ignored.
        session.commands.send(ui::Connect{code_012345()});
        row.cause(session, rig.server);
        auto result = session.wait(30s);
        ASSERT_TRUE(result);
        if (row.error) {
            ASSERT_FALSE(*result);
            EXPECT_TRUE(result->error().full_text().starts_with(*row.error))
                << result->error().full_text();
        } else {
            EXPECT_TRUE(*result);
        }
        // With the session's senders gone the writer ends and the connection closes.
        EXPECT_TRUE(rig.server.wait_disconnected());
        const auto messages = rig.server.messages();
        EXPECT_EQ(count_of(messages, LEAVE), row.leave ? 1u : 0u);
        EXPECT_EQ(count_of(messages, diag("상담원이 나감")), row.ended_state ? 1u : 0u);
        const auto states = drain(session.status);
        const bool ended = std::any_of(states.begin(), states.end(), [](const UiState& s) {
            return std::holds_alternative<ui::Ended>(s);
        });
        EXPECT_EQ(ended, row.ended_state);
        EXPECT_EQ(rig.server.connections(), 1u);
    }
}

// While sharing, the server closing the connection ends the session as the agent's leaving
// does (the ended screen); a failure of the connection is an error to show.
TEST(Session, TheConnectionsEndWhileSharing) {
    struct Row {
        const char* name;
        std::function<void(WsTestServer&)> cause;
        std::optional<std::string> error;
    };
    const std::vector<Row> rows = {
        {"close frame", [](WsTestServer& w) { w.send_close(); }, std::nullopt},
        {"message over the limit", [](WsTestServer& w) { w.send_text(oversized()); }, TOO_BIG},
        {"text that is not UTF-8", [](WsTestServer& w) { w.send_text("\xc3\x28"); }, NOT_UTF8},
        // The closing handshake is bounded: the connection goes, the error is shown.
        {"text that is not UTF-8, the close unanswered",
         [](WsTestServer& w) { w.send_text_then_silence("\xff"); }, NO_CLOSE_ANSWER},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        StreamingRig rig;
        auto& session = rig.session;
        ASSERT_TRUE(rig.pair_and_share(0));
        row.cause(rig.server);
        auto result = session.wait(30s);
        ASSERT_TRUE(result);
        const auto states = drain(session.status);
        const bool ended = std::any_of(states.begin(), states.end(), [](const UiState& s) {
            return std::holds_alternative<ui::Ended>(s);
        });
        if (row.error) {
            ASSERT_FALSE(*result);
            EXPECT_EQ(result->error().full_text(), *row.error);
            EXPECT_FALSE(ended);
        } else {
            EXPECT_TRUE(*result);
            EXPECT_TRUE(ended);
        }
        rig.streaming.take_inputs().reset();  // the workers' senders go with the session
        EXPECT_TRUE(rig.server.wait_disconnected());
        EXPECT_EQ(count_of(rig.server.messages(), LEAVE), 0u);
    }
}

// The old default limit of 16 MiB is no longer one: a 17 MiB text is read (and, not being a
// message, dropped) and the session goes on.
TEST(Session, TakesTextsUpToTheLimit) {
    Rig rig;
    auto session = start_session(rig.runtime);
    ASSERT_TRUE(rig.server.wait_for(is(JOIN)));
    rig.server.send_text("{" + std::string(std::size_t{17} << 20, 'x'));
    rig.server.send_text(PEERED);
    EXPECT_TRUE(rig.server.wait_for(is(CONSENT), 30s));
    session.commands.send(ui::Stop{});
    auto result = session.wait(30s);
    ASSERT_TRUE(result);
    EXPECT_TRUE(*result);
}

TEST(Session, RefusalCodesEndWithTheirDisplayText) {
    using protocol::SessionError;
    for (auto code :
         {SessionError::NoSuchCode, SessionError::AlreadyPaired, SessionError::OutOfOrder,
          SessionError::ConsentRequired, SessionError::Unavailable, SessionError::Unauthorized}) {
        const std::string display(protocol::display(code));
        SCOPED_TRACE(display);
        Rig rig;
        auto session = start_session(rig.runtime);
        ASSERT_TRUE(rig.server.wait_for(is(JOIN)));
        // Doubled braces are literal braces for fmt. The wire name of the code goes to the
        // session, while the checks below expect its display text.
        rig.server.send_text(fmt::format(R"({{"type":"error","error":{{"code":"{}"}}}})",
                                         protocol::wire_name(code)));
        auto result = session.wait();
        ASSERT_TRUE(result);
        ASSERT_FALSE(*result);
        // The full text equals the display text, so no context may be added around a refusal.
        EXPECT_EQ(result->error().full_text(), display);
        EXPECT_TRUE(rig.server.wait_for(is(diag("서버 오류: " + display))));
        EXPECT_TRUE(rig.server.wait_disconnected());
        // The server ended this session, so no leave is sent back.
        EXPECT_EQ(count_of(rig.server.messages(), LEAVE), 0u);
    }
}

TEST(Session, UnreadableMessagesChangeNothing) {
    Rig rig;
    auto session = start_session(rig.runtime);
    // The cases include trailing text, two values in one message, a byte order mark, wrong letter
    // case, a duplicate key, wrong value types and arrays that do not fit the message. All of them
    // must be skipped without ending the session.
    ASSERT_TRUE(rig.server.wait_for(is(diag("도우미 접속, 세션 참가함"))));
    // Each would end the session or grant consent if it were read.
    for (const char* text : {
             R"({"type":"peer_left"} x)",
             R"({"type":"peer_left"}{"type":"peer_left"})",
             "\xEF\xBB\xBF{\"type\":\"peer_left\"}",
             R"({"Type":"peer_left"})",
             R"({"type":"Peer_left"})",
             R"({"type":"peer_left","type":"peer_left"})",
             R"(["peer_left",0])",
             R"("peer_left")",
             R"({"type":"error","error":{"code":6}})",
             R"({"type":"error","error":{"code":"NoSuchCode"}})",
             R"({"type":"peered","peer":"agent","polite":1})",
             R"(["peered","agent"])",
             "",
         }) {
        rig.server.send_text(text);
    }
    // The JSON here would be valid as text; it must be ignored because it arrives in a binary
    // frame.
    rig.server.send_binary(R"({"type":"peer_left"})");
    rig.server.send_ping();
    rig.server.send_text(R"({"granted":true,"type":"consent_result"})");
    // Messages are handled in order, so the reply to this valid peered shows that everything sent
    // before it has been dealt with.
    rig.server.send_text(PEERED);
    ASSERT_TRUE(rig.server.wait_for(is(diag("상담원 연결됨"))));
    // No result within 50 ms means that the session is still running.
    EXPECT_FALSE(session.wait(50ms));

    // Consent goes straight to the socket and may overtake the diagnostic line before it.
    auto messages = rig.server.messages();
    // Join, the set-up line, one consent and one connected line. A fifth message would mean that
    // one of the unreadable texts had an effect.
    ASSERT_EQ(messages.size(), 4u);
    // The first two messages have a fixed order. The last two may arrive either way round, so that
    // part is sorted on both sides before comparing.
    std::sort(messages.begin() + 2, messages.end());
    auto expected = std::vector<std::string>{JOIN, diag("도우미 접속, 세션 참가함"), CONSENT,
                                             diag("상담원 연결됨")};
    std::sort(expected.begin() + 2, expected.end());
    EXPECT_EQ(messages, expected);
    session.commands.send(ui::Stop{});
    ASSERT_TRUE(session.wait());
}

TEST(Session, ConsentOnEveryPeeredThenStreamingOnce) {
    StreamingRig rig;
    auto& streaming = rig.streaming;
    auto& session = rig.session;
    ASSERT_TRUE(rig.server.wait_for(is(JOIN)));
    rig.server.send_text(PEERED);
    rig.server.send_text(R"(["peered","console",false])");
    ASSERT_TRUE(wait_count(rig.server, CONSENT, 2));
    rig.server.send_text(ice_servers(2));
    ASSERT_TRUE(wait_state<ui::Sharing>(session.status));
    rig.server.send_text(ice_servers(3));
    ASSERT_TRUE(rig.server.wait_for(is(diag("중계 서버 정보 수신: 3개"))));

    const auto messages = rig.server.messages();
    EXPECT_EQ(count_of(messages, CONSENT), 2u);
    EXPECT_EQ(count_of(messages, diag("상담원 연결됨")), 2u);
    EXPECT_EQ(count_of(messages, diag("중계 서버 정보 수신: 2개")), 1u);
    EXPECT_EQ(count_of(messages, OFFER), 1u);
    EXPECT_TRUE(rig.server.wait_for(is(diag("화면 전송 시작 (중계 서버 2개)"))));
    EXPECT_EQ(streaming.calls(), 1);
    auto inputs = streaming.take_inputs();
    ASSERT_TRUE(inputs);
    ASSERT_EQ(inputs->ice_servers.size(), 2u);
    EXPECT_EQ(inputs->ice_servers[1].urls, std::vector<std::string>{"stun:stun1.example:3478"});
    EXPECT_TRUE(inputs->stream.running->is_set());
    EXPECT_TRUE(inputs->workers == rig.runtime.workers());  // the peer's tasks share the pool
    inputs.reset();

    session.commands.send(ui::Stop{});
    auto result = session.wait();
    ASSERT_TRUE(result);
    EXPECT_TRUE(*result);
    EXPECT_TRUE(rig.server.wait_for(is(LEAVE)));
}

TEST(Session, IceServersBeforePeeredStartStreamingAfterConsent) {
    StreamingRig rig;
    auto& streaming = rig.streaming;
    auto& session = rig.session;
    ASSERT_TRUE(rig.server.wait_for(is(JOIN)));
    rig.server.send_text(ice_servers(0));
    ASSERT_TRUE(rig.server.wait_for(is(diag("중계 서버 정보 수신: 0개"))));
    EXPECT_EQ(streaming.calls(), 0);
    rig.server.send_text(PEERED);
    ASSERT_TRUE(rig.server.wait_for(is(OFFER)));
    const auto messages = rig.server.messages();
    EXPECT_LT(index_of(messages, CONSENT), index_of(messages, OFFER));
    EXPECT_TRUE(rig.server.wait_for(is(diag("화면 전송 시작 (중계 서버 0개)"))));
    EXPECT_TRUE(wait_state<ui::Sharing>(session.status));
    session.commands.send(ui::Stop{});
    ASSERT_TRUE(session.wait());
}

TEST(Session, SignalsGoToThePeerConnectionOnceStreaming) {
    StreamingRig rig;
    auto& streaming = rig.streaming;
    auto& session = rig.session;
    streaming.peer->candidate_error = "candidate refused";
    ASSERT_TRUE(rig.server.wait_for(is(JOIN)));
    // Before there is a peer connection a signal is dropped and never applied later.
    rig.server.send_text(R"({"type":"signal","payload":{"sdp":{"sdp":"early","type":"answer"}}})");
    rig.server.send_text(PEERED);
    rig.server.send_text(ice_servers(1));
    ASSERT_TRUE(wait_state<ui::Sharing>(session.status));

    for (const char* payload : {
             R"({"sdp":{"sdp":"v=0 answer","type":"answer"}})",
             R"({"sdp":{"sdp":"v=0 offer","type":"offer"}})",
             R"({"sdp":null})",
             R"({"candidate":{"candidate":"c1","sdpMid":"0","sdpMLineIndex":70000}})",
             R"({"candidate":{"candidate":""}})",
             R"({"unrelated":1})",
         }) {
        rig.server.send_text(fmt::format(R"({{"type":"signal","payload":{}}})", payload));
    }
    // A second peered marks the point where every signal before it has been handled.
    rig.server.send_text(PEERED);
    ASSERT_TRUE(wait_count(rig.server, CONSENT, 2));
    EXPECT_EQ(streaming.peer->calls(),
              (std::vector<std::string>{"answer v=0 answer", "answer v=0 offer",
                                        "candidate c1 mid=0 index=4464"}));
    EXPECT_TRUE(rig.server.wait_for(is(diag("협상 처리 실패: answer SDP 없음"))));
    EXPECT_TRUE(rig.server.wait_for(is(diag("협상 처리 실패: candidate refused"))));

    // Only the outermost message of a failed answer is reported.
    streaming.peer->answer_error = "bad sdp";
    rig.server.send_text(R"({"type":"signal","payload":{"sdp":{"sdp":"x","type":"answer"}}})");
    EXPECT_TRUE(rig.server.wait_for(is(diag("협상 처리 실패: 원격 설명을 설정하지 못했습니다"))));
    EXPECT_FALSE(session.wait(20ms));
    streaming.take_inputs();
    session.commands.send(ui::Stop{});
    ASSERT_TRUE(session.wait());
}

TEST(Session, BuiltInStartOfStreamingFailsWithItsChain) {
    Rig rig;
    // No start function is given, so the session uses the built-in one.
    auto session = start_session(rig.runtime);
    ASSERT_TRUE(rig.server.wait_for(is(JOIN)));
    rig.server.send_text(PEERED);
    // A TURN server without credentials: no start of streaming can succeed with it.
    rig.server.send_text(
        R"({"type":"ice_servers","servers":[{"urls":["turn:turn.example:3478"]}]})");
    auto result = session.wait();
    ASSERT_TRUE(result);
    ASSERT_FALSE(*result);
    const std::string chain = result->error().full_text();
    EXPECT_TRUE(rig.server.wait_for(is(diag("화면 전송 시작 (중계 서버 1개)"))));
    // Either stage may fail first, depending on whether the machine can capture a screen, so both
    // prefixes are accepted. The text after the prefix must be the same chain that the session
    // returned.
    EXPECT_TRUE(rig.server.wait_for([&](const std::string& m) {
        return m == diag("화면 캡처 시작 실패: " + chain) ||
               m == diag("화면 연결 시작 실패: " + chain);
    })) << chain;
    // Sharing may be reported only after a successful start, so it must be absent from the queued
    // states.
    for (const auto& state : drain(session.status)) {
        EXPECT_FALSE(std::holds_alternative<ui::Sharing>(state));
    }
}

TEST(Session, PairingTimerEndsTheSessionUnlessPeered) {
    {
        Rig rig;
        // No peered message is sent, so the timer ends the session and the result is an error,
        // unlike a Stop.
        auto session = start_session(rig.runtime, {.pairing_timeout = 150ms});
        auto result = session.wait();
        ASSERT_TRUE(result);
        ASSERT_FALSE(*result);
        EXPECT_EQ(result->error().full_text(),
                  "연결하지 못했습니다. 번호가 맞는지 확인하고 다시 시도해 주세요");
        EXPECT_TRUE(rig.server.wait_for(is(diag("상담원 연결 대기 시간 초과"))));
        // The time-out is an ending that the window did not ask for, so no leave goes out.
        EXPECT_EQ(count_of(rig.server.messages(), LEAVE), 0u);
    }
    {
        Rig rig;
        auto session = start_session(rig.runtime, {.pairing_timeout = 300ms});
        ASSERT_TRUE(rig.server.wait_for(is(JOIN)));
        rig.server.send_text(PEERED);
        ASSERT_TRUE(rig.server.wait_for(is(CONSENT)));
        // Waits twice the 300 ms time-out, so a timer that was not cancelled by the peered message
        // would have fired by now.
        EXPECT_FALSE(session.wait(600ms));
        session.commands.send(ui::Stop{});
        auto result = session.wait();
        ASSERT_TRUE(result);
        EXPECT_TRUE(*result);
        // With a time of zero this looks at what has already arrived and does not wait for more.
        EXPECT_FALSE(rig.server.wait_for(is(diag("상담원 연결 대기 시간 초과")), 0ms));
    }
}

TEST(Session, DiagnosticLinesAreLoggedAndStillSentAfterTheSessionEnded) {
    StreamingRig rig;
    auto& session = rig.session;
    ASSERT_TRUE(rig.pair_and_share());
    session.commands.send(ui::Stop{});
    auto result = session.wait();
    ASSERT_TRUE(result);
    ASSERT_TRUE(rig.server.wait_for(is(LEAVE)));

    // The streaming side keeps its senders, as the capture thread and frame sender do.
    auto inputs = rig.streaming.take_inputs();
    ASSERT_TRUE(inputs);
    EXPECT_FALSE(inputs->stream.running->is_set());
    const std::string long_line(8000, 'x');
    std::vector<std::string> lines = {"", long_line, "따옴표 \" 와 \\ 탭\t"};
    for (int i = 0; i < 10; ++i) {
        lines.push_back(fmt::format("늦은 줄 {}", i));
    }
    for (const auto& line : lines) {
        send_diag(inputs->stream.diag, line);
    }
    ASSERT_TRUE(rig.server.wait_for(is(diag("늦은 줄 9"))));
    const auto messages = rig.server.messages();
    const auto first = index_of(messages, R"({"type":"diag","msg":""})");
    ASSERT_GE(first, 0);
    EXPECT_EQ(messages[first + 1], diag(long_line));
    EXPECT_EQ(messages[first + 2], R"({"type":"diag","msg":"따옴표 \" 와 \\ 탭\t"})");
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(messages[first + 3 + i], diag(fmt::format("늦은 줄 {}", i)));
    }
    EXPECT_FALSE(rig.server.wait_disconnected(20ms));

    // Every line was logged as it stands, at INFO under helper::net.
    for (const auto& line : lines) {
        EXPECT_EQ(LogCapture::instance().count([&](const LogLine& l) {
            return l.level == logging::Level::Info && l.target == "helper::net" &&
                   l.message == line;
        }),
                  1u)
            << line;
    }
    // The last senders gone, the connection closes.
    inputs.reset();
    EXPECT_TRUE(rig.server.wait_disconnected());
}

TEST(Session, NoMessageFollowsTheServersCloseFrame) {
    StreamingRig rig;
    auto& session = rig.session;
    ASSERT_TRUE(rig.pair_and_share());
    rig.server.send_close_then_silence();
    auto result = session.wait();
    ASSERT_TRUE(result);
    EXPECT_TRUE(*result);

    // The workers still hold their senders, and so the writer its half; the connection
    // goes all the same, and a late line is not sent.
    auto inputs = rig.streaming.take_inputs();
    ASSERT_TRUE(inputs);
    EXPECT_TRUE(rig.server.wait_disconnected());
    send_diag(inputs->stream.diag, "늦은 줄");
    EXPECT_FALSE(rig.server.wait_for(is(diag("늦은 줄")), 50ms));
}

}  // namespace
}  // namespace helper::net::testing

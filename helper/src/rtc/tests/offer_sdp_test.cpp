#include "rtc/offer_sdp.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/log.h"
#include "rtc/gst_ptr.h"
#include "rtc/peer_connection.h"
#include "support.h"

namespace helper::rtc {
namespace {

std::vector<std::string> lines_of(const std::string& sdp) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (from < sdp.size()) {
        const auto end = sdp.find("\r\n", from);
        EXPECT_NE(end, std::string::npos) << "every line ends with CR LF";
        if (end == std::string::npos) {
            break;
        }
        lines.push_back(sdp.substr(from, end - from));
        from = end + 2;
    }
    return lines;
}

std::size_t count_of(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

std::size_t count_prefix(const std::vector<std::string>& lines, const std::string& prefix) {
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
}

// Checks the video section as the agent receives it, line by line.
void expect_offer_form(const std::string& sdp) {
    const auto lines = lines_of(sdp);
    ASSERT_EQ(count_prefix(lines, "m="), 1u) << sdp;
    const auto m = std::find_if(lines.begin(), lines.end(),
                                [](const std::string& l) { return l.starts_with("m="); });
    EXPECT_EQ(*m, "m=video 9 UDP/TLS/RTP/SAVPF 96 98 100 102 127 125 108 123 41 126 116");
    EXPECT_EQ(count_of(lines, "a=sendrecv"), 1u);
    EXPECT_EQ(count_prefix(lines, "a=sendonly") + count_prefix(lines, "a=recvonly") +
                  count_prefix(lines, "a=inactive"),
              0u);
    EXPECT_EQ(count_prefix(lines, "a=candidate"), 0u);
    EXPECT_EQ(count_prefix(lines, "a=rtpmap:"), OFFER_CODECS.size());
    for (const auto& codec : OFFER_CODECS) {
        const int pt = codec.payload_type;
        EXPECT_EQ(count_of(lines, fmt::format("a=rtpmap:{} {}/90000", pt, codec.name)), 1u) << pt;
        if (codec.fmtp.empty()) {
            EXPECT_EQ(count_prefix(lines, fmt::format("a=fmtp:{} ", pt)), 0u) << pt;
        } else {
            EXPECT_EQ(count_of(lines, fmt::format("a=fmtp:{} {}", pt, codec.fmtp)), 1u) << pt;
        }
        const std::size_t twice = codec.video_feedback ? 2 : 1;
        EXPECT_EQ(count_of(lines, fmt::format("a=rtcp-fb:{} nack", pt)), twice) << pt;
        EXPECT_EQ(count_of(lines, fmt::format("a=rtcp-fb:{} nack pli", pt)), twice) << pt;
        EXPECT_EQ(count_of(lines, fmt::format("a=rtcp-fb:{} transport-cc", pt)), 1u) << pt;
        EXPECT_EQ(count_of(lines, fmt::format("a=rtcp-fb:{} goog-remb", pt)),
                  codec.video_feedback ? 1u : 0u)
            << pt;
        EXPECT_EQ(count_of(lines, fmt::format("a=rtcp-fb:{} ccm fir", pt)),
                  codec.video_feedback ? 1u : 0u)
            << pt;
    }
    EXPECT_EQ(count_prefix(lines, "a=extmap:"), 1u);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) {
                                return l.starts_with("a=extmap:") &&
                                       l.ends_with(std::string(" ") + std::string(TWCC_URI));
                            }),
              1);
    EXPECT_EQ(count_of(lines, "a=msid:screen video"), 1u);
    for (const auto& line : lines) {
        if (line.starts_with("a=ssrc:") && line.find(" msid:") != std::string::npos) {
            EXPECT_TRUE(line.ends_with(" msid:screen video")) << line;
        }
    }
}

// What webrtcbin makes of the codec preferences: the H.264 entry alone.
constexpr const char* STACK_OFFER =
    "v=0\r\no=- 7401399812562864531 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n"
    "a=ice-options:trickle\r\na=group:BUNDLE video0\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 125\r\nc=IN IP4 0.0.0.0\r\na=setup:actpass\r\n"
    "a=ice-ufrag:b+wzIdRZ2zjS\r\na=ice-pwd:8R0BeWeRI+prbgLMAkewLDTnl619k00C\r\n"
    "a=rtcp-mux\r\na=rtcp-rsize\r\na=sendrecv\r\n"
    "a=rtpmap:125 H264/90000\r\na=rtcp-fb:125 nack\r\na=rtcp-fb:125 nack pli\r\n"
    "a=fmtp:125 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f\r\n"
    "a=extmap:1 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01\r\n"
    "a=ssrc:12345678 msid:user2079558087@host-e0428bae webrtctransceiver0\r\n"
    "a=ssrc:12345678 cname:user2079558087@host-e0428bae\r\n"
    "a=mid:video0\r\na=fingerprint:sha-256 F9:BF:51\r\na=rtcp-mux-only\r\n";

TEST(OfferSdp, CompletesTheNarrowedStackOffer) {
    auto sdp = complete_offer_sdp(STACK_OFFER);
    ASSERT_TRUE(sdp) << sdp.error().full_text();
    expect_offer_form(*sdp);
    // The stack's own lines stay.
    for (const char* kept : {"a=ice-ufrag:b+wzIdRZ2zjS\r\n", "a=mid:video0\r\n",
                             "a=ssrc:12345678 cname:user2079558087@host-e0428bae\r\n",
                             "a=group:BUNDLE video0\r\n", "a=rtcp-mux-only\r\n"}) {
        EXPECT_NE(sdp->find(kept), std::string::npos) << kept;
    }
    EXPECT_NE(sdp->find("a=ssrc:12345678 msid:screen video\r\n"), std::string::npos);
}

TEST(OfferSdp, RefusesOffersWithoutOneVideoSection) {
    EXPECT_FALSE(complete_offer_sdp("v=0\r\ns=-\r\n"));
    EXPECT_FALSE(complete_offer_sdp("v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"));
    EXPECT_FALSE(complete_offer_sdp(
        "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\n"));
}

TEST(OfferSdp, FindsTheTrackPayloadTypeInTheAnswer) {
    struct Case {
        const char* name;
        std::string answer;
        int expected;  // -1: no match
    };
    const std::string head = "v=0\r\ns=-\r\nt=0 0\r\n";
    const std::vector<Case> cases = {
        {"H.264 42e01f mode 1",
         head + "m=video 9 UDP/TLS/RTP/SAVPF 96 125\r\na=rtpmap:96 VP8/90000\r\n"
                "a=rtpmap:125 H264/90000\r\na=fmtp:125 "
                "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42E01F\r\n",
         125},
        {"baseline and mode 0 only",
         head + "m=video 9 UDP/TLS/RTP/SAVPF 102 108\r\na=rtpmap:102 H264/90000\r\n"
                "a=fmtp:102 packetization-mode=1;profile-level-id=42001f\r\n"
                "a=rtpmap:108 H264/90000\r\na=fmtp:108 "
                "packetization-mode=0;profile-level-id=42e01f\r\n",
         -1},
        {"VP8 only", head + "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=rtpmap:96 VP8/90000\r\n", -1},
        {"no video", head + "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n", -1},
    };
    for (const auto& c : cases) {
        const auto pt = answer_track_payload_type(c.answer);
        EXPECT_EQ(pt ? *pt : -1, c.expected) << c.name;
    }
}

// The offer as create_peer sends it, made by the real stack.
TEST(CreatePeer, SendsTheOfferOnTheSignalChannel) {
    testing::Workers workers;
    auto [signals_tx, signals_rx] = make_channel<protocol::Json>();
    auto [frames_tx, frames_rx] = make_channel<EncodedFrame>(FRAME_QUEUE_CAPACITY);
    auto [diag_tx, diag_rx] = make_channel<std::string>();
    auto running = make_running_flag(true);
    auto peer = workers.run(create_peer({.ice_servers = {},
                                         .signals = signals_tx,
                                         .frames = std::move(frames_rx),
                                         .stream = {diag_tx, running, make_keyframe_flag()},
                                         .workers = workers.executor()}));
    ASSERT_TRUE(peer) << peer.error().full_text();
    auto offer = signals_rx.try_recv();
    // Candidates may come first: the offer is the first value with "sdp".
    while (offer && !offer->contains("sdp")) {
        offer = signals_rx.try_recv();
    }
    ASSERT_TRUE(offer);
    ASSERT_EQ(offer->size(), 1u);
    EXPECT_EQ((*offer)["sdp"]["type"], "offer");
    expect_offer_form((*offer)["sdp"]["sdp"].get<std::string>());

    running->clear();
    frames_tx.reset();
}

TEST(CreatePeer, FailsWithTheStepsContext) {
    struct Case {
        protocol::IceServer server;
        bool ok;
        bool signals_closed = false;  // the offer is lost, the connection still made
    };
    const std::vector<Case> cases = {
        {{{"turn:127.0.0.1:3478"}, std::nullopt, "secret"}, false},
        {{{"turn:127.0.0.1:3478"}, "user", std::nullopt}, false},
        {{{"stun:127.0.0.1:3478"}, std::nullopt, std::nullopt}, true},
        {{{"ftp:127.0.0.1"}, std::nullopt, std::nullopt}, false},
        {{{"turn:127.0.0.1:3478"}, "user", "secret"}, true},
        {{{"stun:127.0.0.1:3478"}, std::nullopt, std::nullopt}, true, true},
    };
    testing::Workers workers;
    for (const auto& c : cases) {
        auto [signals_tx, signals_rx] = make_channel<protocol::Json>();
        auto [frames_tx, frames_rx] = make_channel<EncodedFrame>(FRAME_QUEUE_CAPACITY);
        auto [diag_tx, diag_rx] = make_channel<std::string>();
        auto running = make_running_flag(true);
        if (c.signals_closed) {
            signals_rx.reset();
        }
        auto peer = workers.run(create_peer({.ice_servers = {c.server},
                                             .signals = signals_tx,
                                             .frames = std::move(frames_rx),
                                             .stream = {diag_tx, running, make_keyframe_flag()},
                                             .workers = workers.executor()}));
        EXPECT_EQ(peer.has_value(), c.ok) << c.server.urls[0];
        if (!peer) {
            EXPECT_EQ(peer.error().outermost(), "피어 연결 생성 실패");
            EXPECT_EQ(peer.error().full_text().find("secret"), std::string::npos);
            // Nothing was started: the frame queue is closed at once.
            EXPECT_EQ(frames_tx.try_send(EncodedFrame{{0, 0, 0, 1, 9}}), SendResult::Closed);
        } else {
            // The frame sender holds the queue.
            EXPECT_EQ(frames_tx.try_send(EncodedFrame{{0, 0, 0, 1, 9}}), SendResult::Ok);
        }
        running->clear();
    }
}

}  // namespace
}  // namespace helper::rtc

namespace helper::rtc {
namespace {

// The stack prints TURN URIs at debug level; none of it may carry the credentials, whatever
// the letter case of the scheme and however short the user name.
TEST(CreatePeer, KeepsTurnCredentialsOutOfTheLog) {
    struct Case {
        protocol::IceServer server;
        bool ok;
        std::vector<std::string> hidden;  // texts no line and no error may hold
    };
    const std::vector<Case> cases = {
        {{{"turn:127.0.0.1:3478", "turns:127.0.0.1:5349"}, "leaky-user", "s3cr3t/pa:ss"},
         true,
         {"s3cr3t", "leaky-user", "s3cr3t%2Fpa%3Ass"}},
        // Credentials inside an upper-case URL, which the stack refuses.
        {{{"TURN:tavik-USERNAME-7:Tq9-SECRET-pw@127.0.0.1:3478"}, std::nullopt, std::nullopt},
         false,
         {"USERNAME", "SECRET"}},
        {{{"TuRnS:mixed-USER-8:Mx-SECRET-9@127.0.0.1:5349"}, std::nullopt, std::nullopt},
         false,
         {"mixed-USER", "Mx-SECRET"}},
        // One letter and three letters: too short to mask in free text, so the URL is.
        {{{"turn:127.0.0.1:3478"}, "r", "Tq9-SECRET-pw"}, true, {"Tq9-SECRET", "tu***n"}},
        {{{"turn:127.0.0.1:3478?transport=tcp"}, "Zx7", "Q9~"}, true, {"Zx7", "Q9~"}},
    };
    ASSERT_TRUE(ensure_gstreamer());
    for (const auto& c : cases) {
        std::mutex mutex;
        std::vector<std::string> lines;
        logging::set_destination(
            [&](logging::Level, std::string_view target, std::string_view text) {
                std::lock_guard lock(mutex);
                lines.push_back(fmt::format("{}: {}", target, text));
            });
        gst_debug_set_threshold_from_string("*:7", TRUE);
        std::optional<std::string> error;
        {
            testing::Workers workers;
            auto [signals_tx, signals_rx] = make_channel<protocol::Json>();
            auto [frames_tx, frames_rx] = make_channel<EncodedFrame>(FRAME_QUEUE_CAPACITY);
            auto [diag_tx, diag_rx] = make_channel<std::string>();
            auto running = make_running_flag(false);
            auto peer = workers.run(create_peer({.ice_servers = {c.server},
                                                 .signals = signals_tx,
                                                 .frames = std::move(frames_rx),
                                                 .stream = {diag_tx, running, make_keyframe_flag()},
                                                 .workers = workers.executor()}));
            EXPECT_EQ(peer.has_value(), c.ok) << c.server.urls[0];
            if (!peer) {
                error = peer.error().full_text();
                logging::error("helper::net", *error);
            }
        }
        gst_debug_set_threshold_from_string("*:1", TRUE);
        logging::set_destination({});
        std::size_t turn_lines = 0;
        for (const auto& line : lines) {
            for (const auto& hidden : c.hidden) {
                EXPECT_EQ(line.find(hidden), std::string::npos) << line;
            }
            turn_lines += line.find("turn") != std::string::npos ||
                                  line.find("TURN") != std::string::npos ||
                                  line.find("TuRnS") != std::string::npos
                              ? 1
                              : 0;
        }
        EXPECT_GT(turn_lines, 0u) << "the TURN lines reached the log: " << c.server.urls[0];
        if (c.ok) {
            // Nothing was refused by the ICE agent, and the stack got its TURN server.
            EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                    [](const std::string& line) {
                                        return line.find("cannot have more than") !=
                                               std::string::npos;
                                    }),
                      0);
        }
    }
}

}  // namespace
}  // namespace helper::rtc

namespace helper::rtc {
namespace {

std::vector<std::string> thread_names() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(std::move(name));
    }
    return names;
}

// Threads outlive a dropped connection for a while on their own: GStreamer's pooled task
// threads wait half a second for more work and then idle in GLib's shared pool (two at
// most), and webrtcbin's and the ICE agent's loops are told to quit, not joined. Waits for
// the count to reach `limit`, or, without one, to hold still for longer than that half
// second.
std::size_t settled_thread_count(std::optional<std::size_t> limit) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::size_t count = thread_names().size();
    std::size_t steady_for = 0;
    while (std::chrono::steady_clock::now() < until) {
        if (limit && count <= *limit) {
            return count;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::size_t now = thread_names().size();
        steady_for = now == count ? steady_for + 1 : 0;
        count = now;
        if (!limit && steady_for >= 15) {
            return count;
        }
    }
    return count;
}

// Sessions come and go: a dropped connection must not leave the stack's threads behind.
TEST(CreatePeer, ReleasesTheStackWhenDropped) {
    std::size_t before = 0;
    for (int round = 0; round < 4; ++round) {
        {
            testing::Workers workers;
            auto [signals_tx, signals_rx] = make_channel<protocol::Json>();
            auto [frames_tx, frames_rx] = make_channel<EncodedFrame>(FRAME_QUEUE_CAPACITY);
            auto [diag_tx, diag_rx] = make_channel<std::string>();
            auto peer = workers.run(
                create_peer({.ice_servers = {},
                             .signals = signals_tx,
                             .frames = std::move(frames_rx),
                             .stream = {diag_tx, make_running_flag(true), make_keyframe_flag()},
                             .workers = workers.executor()}));
            ASSERT_TRUE(peer);
            frames_tx.reset();
        }
        if (round == 0) {
            before = settled_thread_count(std::nullopt);
        }
    }
    // A live connection runs several threads of its own (its element tasks, webrtcbin's and
    // the ICE agent's loops): three left behind would be far more than two idle ones.
    EXPECT_LE(settled_thread_count(before + 2), before + 2)
        << fmt::format("{}", fmt::join(thread_names(), ", "));
}

}  // namespace
}  // namespace helper::rtc

#include "rtc/callbacks.h"

#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support.h"

namespace helper::rtc {
namespace {

TEST(PeerStateCallback, SendsOneLinePerStateWithItsName) {
    const std::vector<std::pair<PeerConnectionState, std::string>> cases = {
        {PeerConnectionState::Unspecified, "WebRTC 연결 상태: Unspecified"},
        {PeerConnectionState::New, "WebRTC 연결 상태: new"},
        {PeerConnectionState::Connecting, "WebRTC 연결 상태: connecting"},
        {PeerConnectionState::Connected, "WebRTC 연결 상태: connected"},
        {PeerConnectionState::Disconnected, "WebRTC 연결 상태: disconnected"},
        {PeerConnectionState::Failed, "WebRTC 연결 상태: failed"},
        {PeerConnectionState::Closed, "WebRTC 연결 상태: closed"},
    };
    for (const auto& [state, line] : cases) {
        auto [tx, rx] = make_channel<std::string>();
        peer_state_callback(tx, state);
        EXPECT_EQ(testing::drain(rx), std::vector<std::string>{line});
    }
}

TEST(PeerStateCallback, ClosedChannelDropsTheLine) {
    auto [tx, rx] = make_channel<std::string>();
    rx.reset();
    peer_state_callback(tx, PeerConnectionState::Failed);
    EXPECT_TRUE(tx.is_closed());
}

TEST(IceCandidateCallback, SendsTheCandidatePayload) {
    auto [tx, rx] = make_channel<protocol::Json>();
    ice_candidate_callback(tx, "candidate:1 1 UDP 2015363327 10.77.0.1 45678 typ host");
    const auto sent = testing::drain(rx);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(
        sent[0].dump(),
        R"({"candidate":{"candidate":"candidate:1 1 udp 2015363327 10.77.0.1 45678 typ host",)"
        R"("sdpMLineIndex":0,"sdpMid":""}})");
}

TEST(IceCandidateCallback, SendsNothingForEndOfGatheringOrGarbage) {
    auto [tx, rx] = make_channel<protocol::Json>();
    ice_candidate_callback(tx, std::nullopt);
    ice_candidate_callback(tx, "candidate:garbage");
    EXPECT_TRUE(testing::drain(rx).empty());
    rx.reset();
    ice_candidate_callback(tx, "candidate:1 1 UDP 1 10.77.0.1 1 typ host");  // dropped quietly
    EXPECT_TRUE(tx.is_closed());
}

std::string host_candidate(int foundation) {
    return fmt::format("candidate:{} 1 udp 2015363327 10.77.0.1 {} typ host", foundation,
                       40000 + foundation);
}

// What the channel holds, as "offer" or the candidate's foundation.
std::vector<std::string> signal_kinds(Receiver<protocol::Json>& rx) {
    std::vector<std::string> kinds;
    for (const auto& payload : testing::drain(rx)) {
        if (payload.contains("sdp")) {
            kinds.push_back("offer:" + payload["sdp"]["sdp"].get<std::string>());
        } else {
            const auto text = payload["candidate"]["candidate"].get<std::string>();
            kinds.push_back(text.substr(10, text.find(' ') - 10));
        }
    }
    return kinds;
}

TEST(OfferFirstSignals, CandidatesBeforeTheOfferFollowItInOrder) {
    auto [tx, rx] = make_channel<protocol::Json>();
    OfferFirstSignals signals(std::move(tx));
    signals.candidate(host_candidate(1));
    signals.candidate(std::nullopt);         // end of gathering: nothing
    signals.candidate("candidate:garbage");  // does not parse: nothing
    signals.candidate(host_candidate(2));
    EXPECT_TRUE(signal_kinds(rx).empty()) << "nothing goes out before the offer";
    signals.offer("v=0");
    signals.candidate(host_candidate(3));
    signals.offer("v=1");  // once only
    EXPECT_EQ(signal_kinds(rx), (std::vector<std::string>{"offer:v=0", "1", "2", "3"}));
}

TEST(OfferFirstSignals, TheOfferLeadsWhileTheStackGathersOnOtherThreads) {
    auto [tx, rx] = make_channel<protocol::Json>();
    OfferFirstSignals signals(std::move(tx));
    constexpr int PER_THREAD = 200;
    std::vector<std::jthread> gatherers;
    for (int t = 0; t < 3; ++t) {
        gatherers.emplace_back([&signals, t] {
            for (int i = 0; i < PER_THREAD; ++i) {
                signals.candidate(host_candidate(t * PER_THREAD + i));
            }
        });
    }
    signals.offer("v=0");
    gatherers.clear();
    const auto kinds = signal_kinds(rx);
    ASSERT_EQ(kinds.size(), 1u + 3 * PER_THREAD);
    EXPECT_EQ(kinds.front(), "offer:v=0");
    // Each thread's candidates keep the order in which that thread found them.
    for (int t = 0; t < 3; ++t) {
        int last = -1;
        for (std::size_t k = 1; k < kinds.size(); ++k) {
            const int foundation = std::stoi(kinds[k]);
            if (foundation / PER_THREAD == t) {
                EXPECT_GT(foundation, last);
                last = foundation;
            }
        }
    }
}

}  // namespace
}  // namespace helper::rtc

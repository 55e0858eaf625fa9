#include "rtc/rtcp_reader.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"

namespace helper::rtc {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Receiver report with one report block (V=2, RC=1, PT=201, length 7).
Bytes receiver_report() {
    // The RTCP length field counts 32-bit words minus one, so 7 means (7 + 1) * 4 = 32 bytes, the
    // size the filler brings it to.
    Bytes b = {0x81, 201, 0, 7};
    b.resize(32, 0x11);
    return b;
}
Bytes pli() {
    return {0x81, 206, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2};
}
Bytes fir() {
    // The low five bits of the first byte hold the FMT, here 4. Length 4 gives 20 bytes: header,
    // two SSRCs and one 8-byte entry.
    return {0x84, 206, 0, 4, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2, 7, 0, 0, 0};
}
// Generic NACK (RTPFB, FMT 1): same FMT as PLI under another packet type.
Bytes nack() {
    return {0x81, 205, 0, 3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 5, 0, 0};
}
Bytes remb() {
    // Shares packet type 206 with PLI and FIR and differs by FMT 15, so the type alone does not
    // mark a keyframe request.
    return {0x8f, 206, 0, 4, 0, 0, 0, 1, 0, 0, 0, 0, 'R', 'E', 'M', 'B', 1, 0, 0, 0};
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

std::size_t requests_in(const Bytes& datagram) {
    std::size_t n = 0;
    for (auto kind : classify_rtcp(datagram)) {
        n += kind == RtcpKind::KeyframeRequest ? 1 : 0;
    }
    return n;
}

TEST(RtcpClassify, CountsKeyframeRequestsInCompoundPackets) {
    struct Case {
        const char* name;
        Bytes datagram;
        std::size_t packets;
        std::size_t requests;
    };
    Bytes truncated = join({receiver_report(), pli()});
    // 32 + 12 = 44 bytes are cut to 40. The PLI header still announces 12 bytes but 8 remain, so
    // only the receiver report counts.
    truncated.resize(truncated.size() - 4);
    // The last case is a PLI with version bits 0 in place of 2, which must yield no packets.
    const std::vector<Case> cases = {
        {"RR + PLI", join({receiver_report(), pli()}), 2, 1},
        {"PLI + FIR", join({pli(), fir()}), 2, 2},
        {"RR alone", receiver_report(), 1, 0},
        {"NACK alone", nack(), 1, 0},
        {"RR + NACK + REMB", join({receiver_report(), nack(), remb()}), 3, 0},
        {"FIR alone", fir(), 1, 1},
        {"truncated PLI after RR", truncated, 1, 0},
        {"not RTCP", Bytes{0x00, 206, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2}, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(classify_rtcp(c.datagram).size(), c.packets) << c.name;
        EXPECT_EQ(requests_in(c.datagram), c.requests) << c.name;
    }
}

TEST(RtcpReader, SetsTheFlagAndReportsFirstAndEveryTwentieth) {
    testing::Workers workers;
    auto [rtcp_tx, rtcp_rx] = make_channel<RtcpDatagram>();
    auto [diag_tx, diag_rx] = make_channel<std::string>();
    auto keyframe = make_keyframe_flag();

    // RR alone changes nothing.
    rtcp_tx.send(receiver_report());
    // Then 41 requests: 19 compound RR+PLI, 11 PLI+FIR pairs.
    for (int i = 0; i < 19; ++i) {
        rtcp_tx.send(join({receiver_report(), pli()}));
    }
    for (int i = 0; i < 11; ++i) {
        rtcp_tx.send(join({pli(), fir()}));
    }
    rtcp_tx.reset();  // the stack's sender goes: the reader ends
    workers.run(rtcp_reader_task(std::move(rtcp_rx), keyframe, std::move(diag_tx)));

    EXPECT_TRUE(keyframe->is_set());
    const std::vector<std::string> expected = {
        "키프레임 재요청 1회째 — 키프레임 발급",
        "키프레임 재요청 20회째 — 키프레임 발급",
        "키프레임 재요청 40회째 — 키프레임 발급",
    };
    EXPECT_EQ(testing::drain(diag_rx), expected);
    EXPECT_TRUE(diag_rx.closed());
}

TEST(RtcpReader, IgnoresReportsAndNacksAndEndsSilently) {
    testing::Workers workers;
    auto [rtcp_tx, rtcp_rx] = make_channel<RtcpDatagram>();
    auto [diag_tx, diag_rx] = make_channel<std::string>();
    auto keyframe = make_keyframe_flag();
    rtcp_tx.send(receiver_report());
    rtcp_tx.send(nack());
    rtcp_tx.send(join({receiver_report(), remb()}));
    rtcp_tx.reset();
    workers.run(rtcp_reader_task(std::move(rtcp_rx), keyframe, std::move(diag_tx)));
    EXPECT_FALSE(keyframe->is_set());
    EXPECT_TRUE(testing::drain(diag_rx).empty());
}

}  // namespace
}  // namespace helper::rtc

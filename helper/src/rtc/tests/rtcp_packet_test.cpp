#include "rtc/rtcp_packet.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

#include <gtest/gtest.h>

namespace helper::rtc {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Receiver report without report blocks (V=2, RC=0, PT=201, length 1).
const Bytes EMPTY_RR = {0x80, 201, 0, 1, 0, 0, 0, 9};
// BYE without sources: a header alone (length 0).
const Bytes BARE_BYE = {0x80, 203, 0, 0};
// Generic NACK (RTPFB, FMT 1, PT=205, length 3).
const Bytes NACK = {0x81, 205, 0, 3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 5, 0, 0};

TEST(RtcpPackets, WalksHeadersAndStopsAtTheFirstInvalidOne) {
    struct Case {
        const char* name;
        Bytes datagram;
        std::vector<std::size_t> sizes;
    };
    const std::vector<Case> cases = {
        {"empty", {}, {}},
        {"three packets", join({EMPTY_RR, BARE_BYE, NACK}), {8, 4, 16}},
        {"header cut short after a packet", join({EMPTY_RR, {0x80, 201, 0}}), {8}},
        {"length one word past the end", join({EMPTY_RR, {0x80, 201, 0, 2, 0, 0, 0, 9}}), {8}},
        {"largest length in a short datagram", join({BARE_BYE, {0x80, 201, 0xff, 0xff}}), {4}},
        {"version 1 after a packet", join({EMPTY_RR, {0x40, 201, 0, 0}, BARE_BYE}), {8}},
        {"version 2 required first", join({{0xc0, 201, 0, 0}, EMPTY_RR}), {}},
    };
    for (const auto& c : cases) {
        std::vector<std::size_t> sizes;
        for (const RtcpPacket& packet : rtcp_packets(c.datagram)) {
            sizes.push_back(packet.length_in_bytes());
        }
        EXPECT_EQ(sizes, c.sizes) << c.name;
    }
}

TEST(RtcpPackets, ReadsTheHeaderAndFieldsOfEachPacket) {
    const Bytes datagram = join({EMPTY_RR, NACK});
    const auto packets = rtcp_packets(datagram);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].payload_type(), 201);
    EXPECT_EQ(packets[0].count(), 0);
    EXPECT_EQ(packets[0].length_words(), 1u);
    EXPECT_EQ(packets[0].read32(4), 9u);
    EXPECT_EQ(packets[1].payload_type(), 205);
    EXPECT_EQ(packets[1].count(), 1);
    EXPECT_EQ(packets[1].length_words(), 3u);
    EXPECT_EQ(packets[1].read32(8), 2u);
    EXPECT_EQ(packets[1].read16(12), 5u);
}

}  // namespace
}  // namespace helper::rtc

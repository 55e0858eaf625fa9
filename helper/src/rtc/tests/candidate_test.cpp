#include "rtc/candidate.h"

#include <vector>

#include <gtest/gtest.h>

namespace helper::rtc {
namespace {

TEST(CandidateText, ReordersAndLowersTheStackForm) {
    struct Case {
        const char* stack;
        const char* sent;
    };
    const std::vector<Case> cases = {
        {"candidate:1 1 UDP 2015363327 10.77.0.1 45678 typ host",
         "candidate:1 1 udp 2015363327 10.77.0.1 45678 typ host"},
        {"a=candidate:2 1 UDP 1677721855 203.0.113.7 50000 typ srflx raddr 10.77.0.1 rport 45678",
         "candidate:2 1 udp 1677721855 203.0.113.7 50000 typ srflx raddr 10.77.0.1 rport 45678"},
        // libnice writes raddr/rport before tcptype; the sent form has tcptype first.
        {"candidate:3 1 TCP 1015022079 198.51.100.2 9 typ relay raddr 10.77.0.1 rport 9 "
         "tcptype active",
         "candidate:3 1 tcp 1015022079 198.51.100.2 9 typ relay tcptype active raddr 10.77.0.1 "
         "rport 9"},
        {"candidate:4 1 TCP 1010827775 10.77.0.1 9 typ host tcptype active",
         "candidate:4 1 tcp 1010827775 10.77.0.1 9 typ host tcptype active"},
        {"candidate:5 1 udp 2130706431 10.77.0.1 5000 typ host generation 0 ufrag abcd",
         "candidate:5 1 udp 2130706431 10.77.0.1 5000 typ host"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_candidate(c.stack);
        ASSERT_TRUE(parsed) << c.stack;
        EXPECT_EQ(candidate_text(*parsed), c.sent);
    }
}

TEST(CandidateText, RefusesMalformedCandidates) {
    for (const char* text : {"", "candidate:1 1 udp 1 10.0.0.1 5000 host",
                             "candidate:1 1 sctp 1 10.0.0.1 5000 typ host",
                             "candidate:1 1 udp 1 10.0.0.1 70000 typ host",
                             "candidate:1 1 udp 1 10.0.0.1 5000 typ bogus",
                             "candidate:1 x udp 1 10.0.0.1 5000 typ host",
                             "candidate:1 1 udp 1 10.0.0.1 5000 typ srflx raddr 10.0.0.2"}) {
        EXPECT_FALSE(parse_candidate(text)) << text;
    }
}

}  // namespace
}  // namespace helper::rtc

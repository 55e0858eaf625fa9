#include "rtc/ice_config.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "rtc/secrets.h"

namespace helper::rtc {
namespace {

using protocol::IceServer;

TEST(IceConfig, TurnsTheListIntoStackUris) {
    const std::vector<IceServer> servers = {
        {{"stun:stun.example.org", "stun:second.example.org:19302"}, std::nullopt, std::nullopt},
        {{"turn:turn.example.org:3478?transport=udp", "turns:[2001:db8::1]"},
         "us er",
         "p@ss:w/rd%"},
        {{"stuns:secure.example.org"}, std::nullopt, std::nullopt},
    };
    auto stack = stack_ice_servers(servers);
    ASSERT_TRUE(stack) << stack.error().full_text();
    EXPECT_EQ(stack->stun_server, "stun://stun.example.org:3478");
    const std::vector<std::string> turn = {
        "turn://us%20er:p%40ss%3Aw%2Frd%25@turn.example.org:3478?transport=udp",
        "turns://us%20er:p%40ss%3Aw%2Frd%25@[2001:db8::1]:5349",
    };
    EXPECT_EQ(stack->turn_servers, turn);
    const std::vector<std::string> skipped = {"stun:second.example.org:19302",
                                              "stuns:secure.example.org"};
    EXPECT_EQ(stack->skipped, skipped);
}

TEST(IceConfig, RefusesBadEntries) {
    struct Case {
        IceServer server;
        const char* cause_starts;
    };
    const std::vector<Case> cases = {
        {{{"turn:turn.example.org"}, std::nullopt, "secret"}, "TURN server"},
        {{{"turns:turn.example.org"}, "user", std::nullopt}, "TURN server"},
        {{{"turn:turn.example.org"}, "", "secret"}, "TURN server"},
        {{{"http://example.org"}, std::nullopt, std::nullopt}, "unknown ICE server URL scheme"},
        {{{"stun"}, std::nullopt, std::nullopt}, "invalid ICE server URL"},
        {{{"stun:"}, std::nullopt, std::nullopt}, "invalid ICE server URL"},
        {{{"stun:host:99999"}, std::nullopt, std::nullopt}, "invalid ICE server URL"},
        {{{"stun:host?transport=udp"}, std::nullopt, std::nullopt}, "invalid ICE server URL"},
        {{{"turn:host?transport=sctp"}, "user7", "pass7"}, "invalid ICE server URL"},
        {{{"turn:user:pw@host"}, "user7", "pass7"}, "invalid ICE server URL"},
    };
    for (const auto& c : cases) {
        auto stack = stack_ice_servers({c.server});
        ASSERT_FALSE(stack) << c.server.urls[0];
        EXPECT_TRUE(stack.error().full_text().starts_with(c.cause_starts))
            << stack.error().full_text();
    }
}

TEST(IceConfig, LongListsKeepTheStacksShareAndTellTheRestInOneLine) {
    std::vector<IceServer> servers;
    for (int i = 0; i < 300; ++i) {
        servers.push_back(
            {{fmt::format("stun:stun{}.example.org", i)}, std::nullopt, std::nullopt});
        servers.push_back({{fmt::format("turn:relay{}.example.org", i),
                            fmt::format("turns:relay{}.example.org", i)},
                           fmt::format("user-{}", i),
                           fmt::format("credential-{}", i)});
    }
    auto stack = stack_ice_servers(servers);
    ASSERT_TRUE(stack) << stack.error().full_text();
    // Room for eight relays: a plain "turn" URL takes two (UDP and TCP), "turns" one.
    EXPECT_EQ(stack->turn_servers.size(), 5u);
    EXPECT_EQ(stack->skipped_turn.size(), 600u - 5u);
    EXPECT_EQ(stack->skipped.size(), 299u);
    const std::vector<std::string> notes = {
        "ICE server stun:stun1.example.org is not used (one STUN server over UDP only)",
        "ICE server stun:stun2.example.org is not used (one STUN server over UDP only)",
        "ICE server stun:stun3.example.org is not used (one STUN server over UDP only)",
        "296 more ICE servers are not used (one STUN server over UDP only)",
        "ICE server turns:relay2.example.org is not used (room for 8 TURN relays only)",
        "ICE server turn:relay3.example.org is not used (room for 8 TURN relays only)",
        "ICE server turns:relay3.example.org is not used (room for 8 TURN relays only)",
        "592 more ICE servers are not used (room for 8 TURN relays only)",
    };
    EXPECT_EQ(skipped_notes(*stack), notes);
    // Every credential is masked, those of the skipped entries too.
    EXPECT_EQ(mask_secrets("user-299 credential-150"), "*** ***");

    // With a transport each URL is one relay.
    std::vector<IceServer> udp;
    for (int i = 0; i < 10; ++i) {
        udp.push_back({{fmt::format("turn:relay{}.example.org?transport=udp", i)},
                       "udp-user",
                       "udp-credential"});
    }
    auto one_each = stack_ice_servers(udp);
    ASSERT_TRUE(one_each);
    EXPECT_EQ(one_each->turn_servers.size(), 8u);
    EXPECT_EQ(one_each->skipped_turn.size(), 2u);
}

}  // namespace
}  // namespace helper::rtc

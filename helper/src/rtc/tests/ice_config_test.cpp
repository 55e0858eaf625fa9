#include "rtc/ice_config.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "rtc/log_bridge.h"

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

TEST(LogMasking, HidesTurnCredentialsInStackMessages) {
    register_secrets(
        std::vector<std::string>{"hunter2", "p@ss word", "tavik-USERNAME-7", "abcd", "abcdefgh"});
    // Too short to look for in free text: masked only where a URL carries them.
    register_secret("r");
    register_secret("pw");
    register_secret("Zx7");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"validating turn server, turn://alice:hunter2@10.0.0.1:3478",
         "validating turn server, turn://***@10.0.0.1:3478"},
        {"No password specified in 'turns://bob@relay:5349'",
         "No password specified in 'turns://***@relay:5349'"},
        {"password hunter2 and its form hunter2 again", "password *** and its form *** again"},
        {"text p%40ss%20word", "text ***"},
        {"stun://stun.example.org:3478 stays", "stun://stun.example.org:3478 stays"},
        {"returning turn-server nothing", "returning turn-server nothing"},
        // Any letter case of the scheme, with or without "//".
        {"unknown ICE server URL scheme: TURN:tavik-USERNAME-7:Tq9-SECRET-pw@127.0.0.1:3478",
         "unknown ICE server URL scheme: TURN:***@127.0.0.1:3478"},
        {"TuRnS://Tq9-SECRET:x@relay:5349 and Stun:u:v@h", "TuRnS://***@relay:5349 and Stun:***@h"},
        {"turn:user:pa/ss@host?transport=tcp", "turn:***@host?transport=tcp"},
        // Other schemes: the user part of the authority only.
        {"GET https://user:pw@example.org/a?b=c@d", "GET https://***@example.org/a?b=c@d"},
        {"mailto:someone@example.org stays", "mailto:someone@example.org stays"},
        // Short secrets: the URL is masked, other text keeps its letters.
        {"returning turn://r:pw@relay:3478 for the agent",
         "returning turn://***@relay:3478 for the agent"},
        {"turn:r:Zx7@relay", "turn:***@relay"},
        {"r pw Zx7 stay", "r pw Zx7 stay"},
        // A secret inside another: the longer one where both start.
        {"xabcdefghx abcd", "x***x ***"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(mask_secrets(in), out) << in;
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

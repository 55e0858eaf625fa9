#include "rtc/secrets.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace helper::rtc {
namespace {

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

}  // namespace
}  // namespace helper::rtc

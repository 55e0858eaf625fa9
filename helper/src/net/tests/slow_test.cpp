/*
 * Starts a session against a loopback server that never answers its join, and checks that it fails
 * with the pairing time-out text about twenty seconds later.
 */
#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>

#include "net/session.h"
#include "session_harness.h"
#include "ws_test_server.h"

namespace helper::net::testing {
namespace {

// The real pairing time-out, measured from the join on the socket.
TEST(SlowSession, PairingTimeoutIsTwentySeconds) {
    WsTestServer server;
    setenv("NORV_SERVER", server.url().c_str(), 1);
    Runtime runtime;
    auto session = start_session(runtime);
    ASSERT_TRUE(server.wait_for([](const std::string& m) { return m.find("join") != m.npos; }));
    const auto joined = std::chrono::steady_clock::now();
    EXPECT_FALSE(session.wait(19s));
    // Up to 22 s in all, so a slightly late failure is caught by the elapsed check below.
    auto result = session.wait(3s);
    const auto elapsed = std::chrono::steady_clock::now() - joined;
    ASSERT_TRUE(result);
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error().full_text(), PAIRING_TIMEOUT_TEXT);
    EXPECT_GE(elapsed, 19s);
    EXPECT_LE(elapsed, 21s);
}

}  // namespace
}  // namespace helper::net::testing

// Prints how long create_peer takes from its call to the offer for long ICE server lists, and
// how many log bytes such a list writes at the default filter:
//   ice_list_bench [--show-log] [ENTRIES...]        (default: 2000 20000)
// Each size runs twice: TURN entries with a user name and credential of their own (every one
// is a secret to mask), and STUN entries of which all but the first are not used.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "common/channel.h"
#include "main/log_filter.h"
#include "main/log_format.h"
#include "rtc/gst_ptr.h"
#include "rtc/peer_connection.h"
#include "rtc/secrets.h"

namespace {

using namespace helper;
using Clock = std::chrono::steady_clock;

std::vector<protocol::IceServer> turn_list(int entries) {
    std::vector<protocol::IceServer> list;
    list.reserve(static_cast<std::size_t>(entries));
    for (int i = 0; i < entries; ++i) {
        list.push_back(
            {{fmt::format("turn:10.{}.{}.{}:3478", i / 65536 % 256, i / 256 % 256, i % 256)},
             fmt::format("bench-user-{}", i),
             fmt::format("bench-credential-{}", i)});
    }
    return list;
}

std::vector<protocol::IceServer> stun_list(int entries) {
    std::vector<protocol::IceServer> list;
    list.reserve(static_cast<std::size_t>(entries));
    for (int i = 0; i < entries; ++i) {
        list.push_back({{fmt::format("stun:stun{}.example.org:3478", i)}, {}, {}});
    }
    return list;
}

struct Figures {
    double offer_ms = 0;
    std::size_t log_bytes = 0;
    std::size_t log_lines = 0;
    bool ok = false;
};

bool show_log = false;  // the lines that pass the filter go to standard error as well

Figures run(boost::asio::thread_pool& pool, std::vector<protocol::IceServer> servers) {
    const auto filter = logging::LogFilter::from_variable(nullptr);
    std::atomic<std::size_t> bytes{0};
    std::atomic<std::size_t> lines{0};
    logging::set_destination(
        [&](logging::Level level, std::string_view target, std::string_view message) {
            if (filter.allows(level, target)) {
                const auto line =
                    logging::format_line(std::chrono::system_clock::now(), level, target, message);
                bytes += line.size();
                ++lines;
                if (show_log) {
                    std::fputs(line.c_str(), stderr);
                }
            }
        });
    auto [signals_tx, signals_rx] = make_channel<protocol::Json>();
    auto [frames_tx, frames_rx] = make_channel<EncodedFrame>(FRAME_QUEUE_CAPACITY);
    auto [diag_tx, diag_rx] = make_channel<std::string>();
    auto running = make_running_flag(false);
    const auto start = Clock::now();
    auto peer = boost::asio::co_spawn(pool,
                                      rtc::create_peer({std::move(servers),
                                                        signals_tx,
                                                        std::move(frames_rx),
                                                        {diag_tx, running, make_keyframe_flag()},
                                                        pool.get_executor()}),
                                      boost::asio::use_future)
                    .get();
    Figures figures;
    figures.offer_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    figures.ok = peer.has_value();
    if (!peer) {
        std::fprintf(stderr, "create_peer failed: %s\n", peer.error().full_text().c_str());
    }
    peer = {};
    logging::set_destination({});
    figures.log_bytes = bytes;
    figures.log_lines = lines;
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--show-log") {
            show_log = true;
        } else {
            sizes.push_back(std::atoi(argv[i]));
        }
    }
    if (sizes.empty()) {
        sizes = {2000, 20000};
    }
    if (auto ready = rtc::ensure_gstreamer(); !ready) {
        std::fprintf(stderr, "%s\n", ready.error().full_text().c_str());
        return 1;
    }
    boost::asio::thread_pool pool(4);
    std::printf("%-6s %8s %12s %10s %10s\n", "list", "entries", "to offer ms", "log lines",
                "log bytes");
    bool ok = true;
    for (const int n : sizes) {
        for (const bool turn : {true, false}) {
            const auto f = run(pool, turn ? turn_list(n) : stun_list(n));
            ok = ok && f.ok;
            std::printf("%-6s %8d %12.1f %10zu %10zu\n", turn ? "TURN" : "STUN", n, f.offer_ms,
                        f.log_lines, f.log_bytes);
            std::fflush(stdout);
        }
    }
    // Masking cost once the secrets of the last list are known: one library line.
    const std::string line =
        "<webrtcbin0> validating turn server, turn://someone:something@10.0.0.1:3478";
    constexpr int LINES = 20000;
    const auto start = Clock::now();
    std::size_t sink = 0;
    for (int i = 0; i < LINES; ++i) {
        sink += rtc::mask_secrets(line).size();
    }
    const double us =
        std::chrono::duration<double, std::micro>(Clock::now() - start).count() / LINES;
    std::printf("masking one %zu-byte library line: %.2f us (%zu)\n", line.size(), us,
                sink / LINES);
    // The longest a library line waits for masking while a long list is being registered,
    // against the same while nothing is registered (the machine's own noise).
    std::vector<std::string> batch;
    for (int i = 0; i < 80000; ++i) {
        batch.push_back(fmt::format("late-secret-{}", i));
    }
    for (const bool registering : {false, true}) {
        std::atomic<bool> done{false};
        double longest_us = 0;
        std::thread logger([&] {
            while (!done) {
                const auto at = Clock::now();
                sink += rtc::mask_secrets(line).size();
                longest_us =
                    std::max(longest_us,
                             std::chrono::duration<double, std::micro>(Clock::now() - at).count());
            }
        });
        const auto at = Clock::now();
        if (registering) {
            rtc::register_secrets(batch);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - at).count();
        done = true;
        logger.join();
        if (registering) {
            std::printf(
                "registering %zu secrets in one list: %.1f ms; longest masking call "
                "meanwhile: %.0f us\n",
                batch.size(), ms, longest_us);
        } else {
            std::printf("longest masking call in %.0f ms without registering: %.0f us\n", ms,
                        longest_us);
        }
    }
    pool.join();
    return ok ? 0 : 1;
}

// The transport against a real WebRTC peer (aiortc), inside a network namespace of the
// test's own: every packet stays on a veth pair at 10.77.0.1.

#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>

#include "rtc/gst_ptr.h"
#include "rtc/offer_sdp.h"
#include "rtc/peer_connection.h"
#include "support.h"

// Passed to posix_spawn so that the agent runs with the test's own environment.
extern char** environ;

namespace helper::rtc {
namespace {

using namespace std::chrono_literals;

// Moves the process into a new network namespace before any thread exists.
struct PrivateNetwork {
    // Empty when the namespace is ready or when setup was skipped for test listing. Otherwise it
    // holds the reason that the test prints as it skips itself.
    std::string failure;

    // unshare moves only the calling thread, and threads and child processes started later inherit
    // its namespace. A thread that already existed would stay in the old network.
    PrivateNetwork() {
        // The arguments in this file are separated by NUL bytes. std::string keeps them, so the
        // search covers the whole command line.
        std::ifstream cmdline("/proc/self/cmdline");
        const std::string args((std::istreambuf_iterator<char>(cmdline)), {});
        if (args.find("--gtest_list_tests") != std::string::npos) {
            return;  // test discovery at build time
        }
        if (unshare(CLONE_NEWNET) != 0) {
            failure = fmt::format("unshare(CLONE_NEWNET): {} (the test needs root)",
                                  std::strerror(errno));
            return;
        }
        // The shell inherits the new namespace, which starts with nothing but a loopback interface
        // that is down. Chaining with && makes the first failing command give a nonzero status. v1
        // gets no address but must be up as well, or v0 would have no carrier.
        const int rc = std::system(
            "ip link set lo up && ip link add v0 type veth peer name v1 && "
            "ip addr add 10.77.0.1/24 dev v0 && ip link set v0 up && ip link set v1 up");
        if (rc != 0) {
            failure = "the veth pair could not be set up";
        }
    }
};
// A namespace-scope object, so the constructor runs before main and thus before GStreamer or the
// worker pool start threads.
const PrivateNetwork private_network;

// The agent process with a JSON-lines pipe each way; `options` go on its command line.
class Agent {
  public:
    explicit Agent(const std::vector<std::string>& options) {
        const char* script = std::getenv("NORV_RTC_AGENT");
        if (script == nullptr) {
            ADD_FAILURE() << "NORV_RTC_AGENT is not set";
            return;
        }
        int to_child[2];
        int from_child[2];
        if (pipe(to_child) != 0 || pipe(from_child) != 0) {
            ADD_FAILURE() << "pipe: " << std::strerror(errno);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
        posix_spawn_file_actions_addclose(&actions, to_child[1]);
        posix_spawn_file_actions_addclose(&actions, from_child[0]);
        std::vector<char*> argv{const_cast<char*>("/usr/bin/python3"), const_cast<char*>(script)};
        for (const auto& option : options) {
            argv.push_back(const_cast<char*>(option.c_str()));
        }
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(to_child[0]);
        close(from_child[1]);
        input_ = to_child[1];
        if (rc != 0) {
            ADD_FAILURE() << "posix_spawn: " << std::strerror(rc);
            pid_ = -1;
            close(from_child[0]);
            return;
        }
        auto [tx, rx] = make_channel<protocol::Json>();
        messages = std::move(rx);
        reader_ = std::thread([fd = from_child[0], tx = std::move(tx)] {
            std::string buffer;
            char chunk[4096];
            for (;;) {
                const ssize_t n = read(fd, chunk, sizeof chunk);
                if (n <= 0) {
                    break;
                }
                buffer.append(chunk, static_cast<std::size_t>(n));
                for (auto end = buffer.find('\n'); end != std::string::npos;
                     end = buffer.find('\n')) {
                    tx.send(protocol::Json::parse(buffer.substr(0, end)));
                    buffer.erase(0, end + 1);
                }
            }
            close(fd);
        });
    }

    // Asks the agent to quit, then closes its stdin as a second sign to stop. It gets about 5 s to
    // exit (50 polls of 100 ms, where waitpid returns 0 while the child runs) before SIGKILL.
    ~Agent() {
        send({{"quit", true}});
        if (input_ >= 0) {
            close(input_);
        }
        if (pid_ > 0) {
            for (int i = 0; i < 50 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) {
                std::this_thread::sleep_for(100ms);
            }
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        // Joined last, because the reader's blocking read returns 0 only when the agent's exit has
        // closed the pipe's write end.
        if (reader_.joinable()) {
            reader_.join();
        }
    }

    // dump() without indentation writes no raw line breaks and escapes those inside strings, so a
    // multi-line SDP still travels as one line. Without an input pipe the message is dropped.
    void send(const protocol::Json& message) {
        const std::string line = message.dump() + "\n";
        if (input_ >= 0) {
            EXPECT_EQ(write(input_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        }
    }

    // Filled by the reader thread, one value per line from the agent, and polled by the test
    // thread.
    Receiver<protocol::Json> messages;

  private:
    pid_t pid_ = -1;
    int input_ = -1;
    std::thread reader_;
};

// Real H.264 access units: a test picture through OpenH264, IDR every 15 frames.
std::vector<EncodedFrame> encode_test_frames(int width, int height, int count) {
    EXPECT_TRUE(ensure_gstreamer());
    // alignment=au gives one buffer per picture, so count pictures become count frames. sync=false
    // lets the sink hand them out as fast as they are encoded, not at 15 a second.
    const std::string description = fmt::format(
        "videotestsrc pattern=smpte num-buffers={} ! "
        "video/x-raw,format=I420,width={},height={},framerate=15/1 ! "
        "openh264enc gop-size=15 ! video/x-h264,stream-format=byte-stream,alignment=au ! "
        "appsink name=sink sync=false",
        count, width, height);
    GError* error = nullptr;
    // gst_parse_launch returns a floating reference; sinking it turns it into an owned one for
    // GstRef to hold.
    GstRef<GstElement> pipeline(static_cast<GstElement*>(
        gst_object_ref_sink(gst_parse_launch(description.c_str(), &error))));
    EXPECT_EQ(error, nullptr);
    GstRef<GstElement> sink(gst_bin_get_by_name(GST_BIN(pipeline.get()), "sink"));
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    std::vector<EncodedFrame> frames;
    // The pull returns null at end of stream and also after 5 s without a sample, so the loop ends
    // either way. The caller's check of the frame count tells the two apart.
    while (GstSample* sample =
               gst_app_sink_try_pull_sample(GST_APP_SINK(sink.get()), 5 * GST_SECOND)) {
        GstMapInfo map;
        // The buffer is borrowed from the sample and must not be unreffed by itself; releasing the
        // sample ends its use.
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            frames.push_back(EncodedFrame{{map.data, map.data + map.size}});
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
    }
    // GStreamer requires elements to be in the NULL state before their last reference goes.
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    return frames;
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// How the agent answers: the payload type it gives the track's codec, and whether it takes
// candidates before the offer and trickles its own.
struct AgentCase {
    const char* name;
    std::vector<std::string> options;
    int payload_type;
    bool agent_trickles;
};

class RealPeer : public ::testing::TestWithParam<AgentCase> {};

TEST_P(RealPeer, StreamsToAnAiortcAgentAndTakesItsKeyframeRequests) {
    if (!private_network.failure.empty()) {
        GTEST_SKIP() << private_network.failure;
    }
    const AgentCase& how = GetParam();
    constexpr int WIDTH = 320;
    constexpr int HEIGHT = 240;
    const auto frames = encode_test_frames(WIDTH, HEIGHT, 45);
    ASSERT_EQ(frames.size(), 45u);

    testing::Workers workers;
    Agent agent(how.options);
    auto [signals_tx, signals_rx] = make_channel<protocol::Json>();
    auto [frames_tx, frames_rx] = make_channel<EncodedFrame>(FRAME_QUEUE_CAPACITY);
    auto [diag_tx, diag_rx] = make_channel<std::string>();
    auto running = make_running_flag(true);
    auto keyframe = make_keyframe_flag();
    auto created = workers.run(create_peer({.ice_servers = {},
                                            .signals = std::move(signals_tx),
                                            .frames = std::move(frames_rx),
                                            .stream = {std::move(diag_tx), running, keyframe},
                                            .workers = workers.executor()}));
    ASSERT_TRUE(created) << created.error().full_text();
    std::shared_ptr<PeerConnection> peer = *created;

    // The capture side: 15 frames a second, never waiting on the queue. Stopped and joined
    // on every way out of the test, a failed assertion included.
    std::jthread feeder([&, tx = std::move(frames_tx)](const std::stop_token& stop) {
        for (std::size_t i = 0; !stop.stop_requested(); ++i) {
            EncodedFrame frame = frames[i % frames.size()];
            frame.captured_at = std::chrono::steady_clock::now();
            tx.try_send(std::move(frame));
            std::this_thread::sleep_for(66ms);
        }
    });

    // The relay: our signals to the agent, the agent's answer and candidates to the peer.
    std::vector<std::string> diag;
    std::vector<protocol::Json> decoded;
    bool answered = false;
    int local_candidates = 0;
    int remote_candidates = 0;
    std::vector<std::string> errors;
    std::vector<protocol::Json> nacked;
    std::vector<protocol::Json> resent;
    std::vector<std::string> signal_order;  // "offer" and "candidate", as the peer sent them
    std::vector<int> payload_types;         // on the wire at the agent
    std::vector<std::string> refused;
    const auto relay_until = [&](auto done, std::chrono::milliseconds timeout) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (!done() && std::chrono::steady_clock::now() < until) {
            while (auto signal = signals_rx.try_recv()) {
                signal_order.emplace_back(signal->contains("sdp") ? "offer" : "candidate");
                if (signal->contains("sdp")) {
                    agent.send({{"offer", (*signal)["sdp"]["sdp"]}});
                } else {
                    const auto& c = (*signal)["candidate"];
                    EXPECT_EQ(c["sdpMid"], "");
                    EXPECT_EQ(c["sdpMLineIndex"], 0);
                    ++local_candidates;
                    agent.send({{"candidate", c["candidate"]}});
                }
            }
            while (auto message = agent.messages.try_recv()) {
                if (message->contains("answer")) {
                    auto set = workers.run(peer->set_remote_answer((*message)["answer"]));
                    EXPECT_TRUE(set) << set.error().full_text();
                    answered = true;
                } else if (message->contains("candidate")) {
                    auto added = workers.run(peer->add_remote_candidate(
                        (*message)["candidate"], (*message)["sdpMid"].get<std::string>(),
                        (*message)["sdpMLineIndex"].get<std::uint16_t>()));
                    EXPECT_TRUE(added) << added.error().full_text();
                    ++remote_candidates;
                } else if (message->contains("frame")) {
                    decoded.push_back((*message)["frame"]);
                } else if (message->contains("dropped")) {
                    nacked.push_back((*message)["dropped"]);
                } else if (message->contains("resent")) {
                    resent.push_back((*message)["resent"]);
                } else if (message->contains("payload_type")) {
                    payload_types.push_back((*message)["payload_type"]);
                } else if (message->contains("refused")) {
                    refused.push_back((*message)["refused"]);
                } else if (message->contains("error")) {
                    errors.push_back((*message)["error"]);
                }
            }
            while (auto line = diag_rx.try_recv()) {
                diag.push_back(*line);
            }
            std::this_thread::sleep_for(5ms);
        }
        return done();
    };

    const bool streaming = relay_until([&] { return decoded.size() >= 10; }, 20s);
    EXPECT_TRUE(streaming) << "decoded " << decoded.size() << " frames";
    EXPECT_TRUE(answered);
    EXPECT_GT(local_candidates, 0);
    EXPECT_EQ(remote_candidates > 0, how.agent_trickles);
    // The offer goes first: an agent applies candidates only once it has it.
    ASSERT_FALSE(signal_order.empty());
    EXPECT_EQ(signal_order.front(), "offer") << fmt::format("{}", fmt::join(signal_order, " "));
    EXPECT_EQ(std::count(signal_order.begin(), signal_order.end(), "offer"), 1);
    EXPECT_TRUE(refused.empty()) << fmt::format("{}", fmt::join(refused, " | "));
    // Every packet goes under the payload type of the answer.
    EXPECT_EQ(payload_types, std::vector<int>{how.payload_type});
    EXPECT_TRUE(contains(diag, "WebRTC 연결 상태: connected"))
        << fmt::format("{}", fmt::join(diag, " | "));
    for (const auto& frame : decoded) {
        EXPECT_EQ(frame[0], WIDTH);
        EXPECT_EQ(frame[1], HEIGHT);
    }

    // A picture loss indication from the agent sets the flag the capture loop takes.
    keyframe->take();
    agent.send({{"pli", true}});
    EXPECT_TRUE(relay_until([&] { return keyframe->is_set(); }, 5s));
    relay_until([&] { return contains(diag, "키프레임 재요청 1회째 — 키프레임 발급"); }, 2s);
    EXPECT_TRUE(contains(diag, "키프레임 재요청 1회째 — 키프레임 발급"));

    // Packets lost on the way: the agent asks for them again and each comes, unchanged in
    // stream, sequence number and payload type, through the encrypted transport.
    constexpr std::size_t ASKED = 6;
    agent.send({{"drop", ASKED}});
    relay_until([&] { return !nacked.empty() && resent.size() >= ASKED; }, 5s);
    ASSERT_EQ(nacked.size(), 1u);
    std::vector<int> asked = nacked[0][1];
    ASSERT_EQ(asked.size(), ASKED);
    std::vector<int> again;
    for (const auto& packet : resent) {
        EXPECT_EQ(packet[0], nacked[0][0]);
        EXPECT_EQ(packet[2], how.payload_type);
        again.push_back(packet[1]);
    }
    std::sort(again.begin(), again.end());
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(again, asked);
    EXPECT_TRUE(errors.empty()) << fmt::format("{}", fmt::join(errors, " | "));

    // The session ends: the frame sender stops and says why.
    running->clear();
    feeder.request_stop();
    feeder.join();
    relay_until(
        [&] {
            return contains(diag, "화면 전송 루프 종료 — 중단 요청") ||
                   contains(diag, "화면 전송 루프 종료 — 캡처에서 프레임 공급 끊김");
        },
        3s);
    EXPECT_TRUE(contains(diag, "화면 전송 루프 종료 — 중단 요청") ||
                contains(diag, "화면 전송 루프 종료 — 캡처에서 프레임 공급 끊김"));
    peer.reset();
    created = fail("released");
}

INSTANTIATE_TEST_SUITE_P(
    Agents, RealPeer,
    ::testing::Values(AgentCase{"Buffering", {}, TRACK_PAYLOAD_TYPE, true},
                      // RFC 3264 lets the answerer use its own number for an offered codec.
                      AgentCase{"RenumberingH264", {"--payload-type", "99"}, 99, true},
                      AgentCase{"Unforgiving", {"--unforgiving"}, TRACK_PAYLOAD_TYPE, false}),
    [](const ::testing::TestParamInfo<AgentCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace helper::rtc

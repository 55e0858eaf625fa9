// Latency of input from the input queue to the X server and a client window, through the input
// thread, on a private Xvfb:
// - pointer moves: each move is queued, and the time runs until another connection sees the
//   pointer there;
// - texts: bursts of one-letter texts and single short texts, timed until a client window
//   (which looks keys up as ordinary clients do) has received every character; each character
//   must arrive exactly once and in order;
// - a flood of texts of new characters, more than there are spare keys;
// - pointer moves queued right behind a text.
// Usage: injector_bench [moves]   (default 10000)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/channel.h"
#include "net/injector_thread.h"
#include "protocol/records.h"
#include "tests/x_client.h"
#include "tests/x_server.h"

#include <X11/Xlib.h>  // last: its macros clash with the headers above

namespace {

using Clock = std::chrono::steady_clock;

// XQueryPointer waits for the server's reply, so each call costs a round trip that is part of the
// measured time. The root coordinates are compared, which makes the result independent of the
// window under the pointer.
bool pointer_at(Display* display, int x, int y) {
    Window root = 0;
    Window child = 0;
    int root_x = 0;
    int root_y = 0;
    int win_x = 0;
    int win_y = 0;
    unsigned mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &root_x, &root_y, &win_x,
                  &win_y, &mask);
    return root_x == x && root_y == y;
}

using Sender = helper::Sender<protocol::InputEvent>;
namespace in = protocol::input;
using helper::injector::testing::TestWindow;

struct Stats {
    std::vector<double> micros;

    void add(Clock::duration d) {
        micros.push_back(std::chrono::duration<double, std::micro>(d).count());
    }
    double at(double q) {
        std::sort(micros.begin(), micros.end());
        return micros[std::min(micros.size() - 1, static_cast<std::size_t>(q * micros.size()))] /
               1000;
    }
    double max() { return at(1.0); }
    double mean() const {
        double sum = 0;
        for (double m : micros) {
            sum += m;
        }
        return sum / static_cast<double>(micros.size()) / 1000;
    }
    void print(const char* what) {
        std::printf("%s: p50 %.3f ms, p99 %.3f ms, max %.3f ms, mean %.3f ms (%zu)\n", what,
                    at(0.50), at(0.99), max(), mean(), micros.size());
    }
};

// One pointer move through the queue, timed until the observer sees the pointer there.
bool timed_move(Sender& sender, Display* observer, int i, Stats* stats) {
    const int width = DisplayWidth(observer, DefaultScreen(observer));
    const int height = DisplayHeight(observer, DefaultScreen(observer));
    // Distinct neighbouring pixels, so every move changes the position.
    const int x = 100 + i % 1500;
    const int y = 100 + (i / 1500) % 800;
    const auto start = Clock::now();
    sender.send(in::MouseMove{(x + 0.25) / width, (y + 0.25) / height});
    const auto deadline = start + std::chrono::seconds(10);
    while (!pointer_at(observer, x, y)) {
        if (Clock::now() > deadline) {
            std::fprintf(stderr, "the pointer did not reach (%d, %d)\n", x, y);
            return false;
        }
    }
    if (stats != nullptr) {
        stats->add(Clock::now() - start);
    }
    return true;
}

std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// Characters of everyday texts: ASCII the keyboard types on its own keys, and characters that
// need spare keys (capitals, Latin-1, Hangul syllables, emoji), fewer of those than there are
// spares.
std::u32string everyday_characters() {
    std::u32string pool =
        U"abcdefghij\uAC00klmnop\uB098qrstuv\U0001F600wxyz 0123\uD55C456789ABC\u00E9";
    for (char32_t c : std::u32string(U"\uAE00\uC6D0\uACA9\uC9C0\uD14C\uC2A4\uD2B8\uB2E4\uB77C")) {
        pool += c;
    }
    pool += U'\U0001F44D';
    return pool;
}

// Hangul syllables, all different: far more new characters than there are spare keys.
std::u32string many_syllables(std::size_t count) {
    std::u32string out;
    for (std::size_t i = 0; i < count; ++i) {
        out += static_cast<char32_t>(0xAC00 + i * 7);
    }
    return out;
}

// Everything the window received, kept across waits.
class Typed {
  public:
    explicit Typed(TestWindow& window) : window_(window) {}

    // Waits until `count` more characters arrived; false when they did not come in time.
    bool wait_more(std::size_t count) {
        const std::size_t want = chars_.size() + count;
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (chars_.size() < want && Clock::now() < deadline) {
            const std::size_t missing = want - chars_.size();
            auto seen = window_.wait_for(
                [missing](const std::vector<helper::injector::testing::Seen>& s) {
                    return helper::injector::testing::pressed_chars(s).size() >= missing;
                },
                std::chrono::milliseconds(500));
            chars_ += helper::injector::testing::pressed_chars(seen);
        }
        return chars_.size() >= want;
    }
    const std::u32string& chars() const { return chars_; }

  private:
    TestWindow& window_;
    std::u32string chars_;
};

}  // namespace

int main(int argc, char** argv) {
    const int moves = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int warm_up = 200;
    if (moves <= 0) {
        std::fprintf(stderr, "usage: injector_bench [moves]\n");
        return 2;
    }
    helper::injector::testing::PrivateXServer server;
    Display* observer = XOpenDisplay(nullptr);
    if (observer == nullptr) {
        std::fprintf(stderr, "cannot open the display %s\n", server.display().c_str());
        return 1;
    }
    const int width = DisplayWidth(observer, DefaultScreen(observer));
    const int height = DisplayHeight(observer, DefaultScreen(observer));
    TestWindow window;
    Typed typed(window);

    auto [sender, receiver] = helper::make_channel<protocol::InputEvent>(0);
    std::thread input(helper::net::injector_thread, std::move(receiver));

    Stats move_stats;
    int move_index = 0;
    for (int i = 0; i < warm_up + moves; ++i) {
        if (!timed_move(sender, observer, move_index++, i >= warm_up ? &move_stats : nullptr)) {
            return 1;
        }
    }

    const std::u32string pool = everyday_characters();
    std::u32string expected;
    std::size_t next_char = 0;
    const auto take_char = [&] {
        const char32_t c = pool[next_char++ % pool.size()];
        expected += c;
        return c;
    };

    // Bursts of 20 one-letter texts queued at once, timed until the last character arrived.
    const int bursts = 20;
    const std::size_t burst_size = 20;
    Stats burst_stats;
    for (int b = 0; b < bursts; ++b) {
        const auto start = Clock::now();
        for (std::size_t i = 0; i < burst_size; ++i) {
            sender.send(in::Text{utf8(take_char())});
        }
        if (!typed.wait_more(burst_size)) {
            std::fprintf(stderr, "a burst of texts did not arrive\n");
            break;
        }
        burst_stats.add(Clock::now() - start);
    }

    // Short texts one at a time, each timed until its last character arrived.
    const int short_texts = 300;
    Stats text_stats;
    for (int t = 0; t < short_texts; ++t) {
        const std::size_t length = 1 + static_cast<std::size_t>(t % 3);
        std::string text;
        for (std::size_t i = 0; i < length; ++i) {
            text += utf8(take_char());
        }
        const auto start = Clock::now();
        sender.send(in::Text{text});
        if (!typed.wait_more(length)) {
            std::fprintf(stderr, "a short text did not arrive\n");
            break;
        }
        text_stats.add(Clock::now() - start);
    }

    // Pointer moves queued right behind a one-letter text.
    const int behind = 300;
    Stats behind_stats;
    for (int i = 0; i < behind; ++i) {
        sender.send(in::Text{utf8(take_char())});
        if (!timed_move(sender, observer, move_index++, &behind_stats)) {
            return 1;
        }
    }
    typed.wait_more(static_cast<std::size_t>(behind));

    // The worst case: one-letter texts queued at once, each a syllable not typed before.
    const std::u32string syllables = many_syllables(200);
    const auto flood_start = Clock::now();
    for (char32_t c : syllables) {
        expected += c;
        sender.send(in::Text{utf8(c)});
    }
    typed.wait_more(syllables.size());
    const double flood_ms =
        std::chrono::duration<double, std::milli>(Clock::now() - flood_start).count();

    sender.reset();
    input.join();
    XCloseDisplay(observer);

    std::printf("pointer moves: %zu on %dx%d (Xvfb)\n", move_stats.micros.size(), width, height);
    std::printf("queue -> X server latency: p50 %.3f ms, p99 %.3f ms, max %.3f ms, mean %.3f ms\n",
                move_stats.at(0.50), move_stats.at(0.99), move_stats.max(), move_stats.mean());
    std::printf("target p99 <= 2 ms: %s\n", move_stats.at(0.99) <= 2 ? "met" : "NOT met");
    burst_stats.print("bursts of 20 one-letter texts, queue -> all in the window");
    std::printf("target <= 100 ms per burst: %s\n", burst_stats.max() <= 100 ? "met" : "NOT met");
    text_stats.print("short texts (1-3 characters), queue -> in the window");
    std::printf("target p99 <= 10 ms: %s\n", text_stats.at(0.99) <= 10 ? "met" : "NOT met");
    behind_stats.print("pointer moves queued behind a text, queue -> X server");
    std::printf("target p99 <= 2 ms: %s\n", behind_stats.at(0.99) <= 2 ? "met" : "NOT met");
    std::printf("%zu one-letter texts, each a new syllable, queued at once: %.1f ms in all\n",
                syllables.size(), flood_ms);
    const bool intact = typed.chars() == expected;
    std::printf(
        "characters typed: %zu of %zu (ASCII, Latin-1, Hangul, emoji), each once and in "
        "order: %s\n",
        typed.chars().size(), expected.size(), intact ? "yes" : "NO");
    return intact ? 0 : 1;
}

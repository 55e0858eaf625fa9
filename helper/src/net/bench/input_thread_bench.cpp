// Latency of input from the input queue to the X server and a client window, through the input
// thread, on a private Xvfb:
// - pointer moves: each move is queued, and the time runs until another connection sees the
//   pointer there;
// - texts: bursts of one-letter texts and single short texts, timed until a client window
//   (which looks keys up as ordinary clients do) has received every character; each character
//   must arrive exactly once and in order;
// - a flood of texts of new characters, more than there are spare keys;
// - pointer moves queued right behind a text.
// Usage: input_thread_bench [moves] [--tk tests/system/testwin.py]   (default 10000 moves; with
// --tk the texts go to a Tk window instead of the Xlib one)

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/channel.h"
#include "injector/tests/x_client.h"
#include "injector/tests/x_server.h"
#include "net/injector_thread.h"
#include "protocol/records.h"

#include <X11/Xlib.h>  // last: its macros clash with the headers above

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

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

// Everything a window received, kept across waits.
class Typed {
  public:
    virtual ~Typed() = default;
    // Waits until `count` more characters arrived; false when they did not come in time.
    virtual bool wait_more(std::size_t count) = 0;
    virtual std::u32string chars() = 0;
};

// The test window of the injector's tests: Xlib, XLookupString, a thread of its own.
class XlibTyped final : public Typed {
  public:
    bool wait_more(std::size_t count) override {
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
    std::u32string chars() override { return chars_; }

  private:
    TestWindow window_;
    std::u32string chars_;
};

std::u32string from_utf8(const std::string& text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t c = length == 1 ? lead : lead & (0x3F >> (length - 1));
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        out += c;
        i += length;
    }
    return out;
}

// A Tk window (the system scenarios' test window, tests/system/testwin.py) covering the
// screen; it prints one JSON line per key press, with the character Tk made of it.
class TkTyped final : public Typed {
  public:
    explicit TkTyped(const std::string& script) {
        int fds[2];
        if (pipe(fds) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::string args[] = {"/usr/bin/python3", script, "--geometry", "1920x1080+0+0"};
        char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(), nullptr};
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        pipe_ = fdopen(fds[0], "r");
        reader_ = std::thread([this] { read(); });
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10), [this] { return ready_ || ended_; });
    }
    ~TkTyped() override {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        reader_.join();
        fclose(pipe_);
    }
    bool ready() {
        std::lock_guard lock(mutex_);
        return ready_;
    }
    bool wait_more(std::size_t count) override {
        std::unique_lock lock(mutex_);
        const std::size_t want = seen_ + count;
        const bool arrived = changed_.wait_for(lock, std::chrono::seconds(5), [&] {
            return chars_.size() >= want || ended_;
        }) && chars_.size() >= want;
        seen_ = want;
        return arrived;
    }
    std::u32string chars() override {
        std::lock_guard lock(mutex_);
        return chars_;
    }

  private:
    void read() {
        char line[4096];
        while (fgets(line, sizeof line, pipe_) != nullptr) {
            const std::string text(line);
            std::lock_guard lock(mutex_);
            if (text.find("\"ev\": \"ready\"") != std::string::npos) {
                ready_ = true;
            } else if (text.find("\"ev\": \"key\"") != std::string::npos) {
                // {"ev": "key", "keysym": "...", "char": "..."}: the character is raw UTF-8.
                const auto at = text.rfind("\"char\": \"");
                if (at != std::string::npos) {
                    std::string value = text.substr(at + 9);
                    value = value.substr(0, value.rfind('"'));
                    if (value.empty()) {
                        chars_ += U'\uFFFD';  // a key without a character
                    } else if (value[0] == '\\') {
                        chars_ += value == "\\t" ? U'\t' : value == "\\r" ? U'\r' : U'?';
                    } else {
                        chars_ += from_utf8(value);
                    }
                }
            }
            changed_.notify_all();
        }
        std::lock_guard lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    }

    pid_t pid_ = -1;
    FILE* pipe_ = nullptr;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ready_ = false;
    bool ended_ = false;
    std::u32string chars_;
    std::size_t seen_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    int moves = 10000;
    std::string tk_script;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--tk" && i + 1 < argc) {
            tk_script = argv[++i];
        } else {
            moves = std::atoi(argv[i]);
        }
    }
    const int warm_up = 200;
    if (moves <= 0) {
        std::fprintf(stderr, "usage: input_thread_bench [moves] [--tk testwin.py]\n");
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
    std::unique_ptr<Typed> window;
    if (tk_script.empty()) {
        window = std::make_unique<XlibTyped>();
    } else {
        auto tk = std::make_unique<TkTyped>(tk_script);
        if (!tk->ready()) {
            std::fprintf(stderr, "the Tk window did not come up\n");
            return 1;
        }
        window = std::move(tk);
    }
    Typed& typed = *window;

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

    // The window's first key: Xlib loads its keyboard description on the first look-up.
    sender.send(in::Text{"."});
    expected += U'.';
    typed.wait_more(1);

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
    const std::u32string got = typed.chars();
    const bool intact = got == expected;
    std::printf(
        "characters typed into the %s window: %zu of %zu (ASCII, Latin-1, Hangul, "
        "emoji), each once and in order: %s\n",
        tk_script.empty() ? "Xlib" : "Tk", got.size(), expected.size(), intact ? "yes" : "NO");
    for (std::size_t i = 0, shown = 0; i < std::max(got.size(), expected.size()) && shown < 5;
         ++i) {
        const unsigned g = i < got.size() ? static_cast<unsigned>(got[i]) : 0u;
        const unsigned e = i < expected.size() ? static_cast<unsigned>(expected[i]) : 0u;
        if (g != e) {
            std::printf("character %zu: got U+%04X, expected U+%04X\n", i, g, e);
            ++shown;
        }
    }
    return intact ? 0 : 1;
}

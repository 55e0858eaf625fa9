// Latency of a pointer move from the input queue to the X server: each move is queued for the
// input thread, and the time runs until another connection sees the pointer there.
// Runs on a private Xvfb. Usage: injector_bench [moves]   (default 10000)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "common/channel.h"
#include "net/injector_thread.h"
#include "protocol/records.h"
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

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is not a number, which the check below turns into the usage
    // message.
    const int moves = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int warm_up = 200;
    if (moves <= 0) {
        std::fprintf(stderr, "usage: injector_bench [moves]\n");
        return 2;
    }
    // Has to exist before the observer connects, because XOpenDisplay(nullptr) takes the display
    // name from the environment.
    helper::injector::testing::PrivateXServer server;
    Display* observer = XOpenDisplay(nullptr);
    if (observer == nullptr) {
        std::fprintf(stderr, "cannot open the display %s\n", server.display().c_str());
        return 1;
    }
    const int width = DisplayWidth(observer, DefaultScreen(observer));
    const int height = DisplayHeight(observer, DefaultScreen(observer));

    auto [sender, receiver] = helper::make_channel<protocol::InputEvent>(0);
    std::thread input(helper::net::injector_thread, std::move(receiver));

    std::vector<double> micros;
    micros.reserve(static_cast<std::size_t>(moves));
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    for (int i = 0; i < warm_up + moves; ++i) {
        // Distinct neighbouring pixels, so every move changes the position.
        const int x = 100 + i % 1500;
        // y moves down one pixel after every 1500 moves: i = 1500 gives (100, 101). Positions run
        // from (100, 100) to (1599, 899), so the screen must be at least 1600x900.
        const int y = 100 + (i / 1500) % 800;
        // The injector multiplies by the screen size and rounds. The extra quarter pixel, 100.25
        // for x = 100, keeps a small floating-point error from changing the pixel.
        const double fx = (x + 0.25) / width;
        const double fy = (y + 0.25) / height;
        const auto start = Clock::now();
        sender.send(protocol::input::MouseMove{fx, fy});
        // The next move is not sent until this one has arrived, so moves never wait behind each
        // other in the queue. The deadline covers the whole run, not a single move.
        while (!pointer_at(observer, x, y)) {
            if (Clock::now() > deadline) {
                std::fprintf(stderr, "the pointer did not reach (%d, %d)\n", x, y);
                return 1;
            }
        }
        // The first 200 moves are sent and awaited but not recorded, so start-up costs stay out of
        // the figures.
        if (i >= warm_up) {
            micros.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
    }
    // Giving up the sender closes the channel, which ends the input thread's loop; joining first
    // would wait forever.
    sender.reset();
    input.join();
    XCloseDisplay(observer);

    std::sort(micros.begin(), micros.end());
    // Reads a quantile from the sorted times. With 10000 moves, 0.99 picks index 9900; the min
    // keeps the index inside the vector for q near 1.
    const auto at = [&](double q) {
        return micros[std::min(micros.size() - 1, static_cast<std::size_t>(q * micros.size()))];
    };
    double sum = 0;
    for (double m : micros) {
        sum += m;
    }
    std::printf("pointer moves: %zu on %dx%d (Xvfb)\n", micros.size(), width, height);
    std::printf("queue -> X server latency: p50 %.3f ms, p99 %.3f ms, max %.3f ms, mean %.3f ms\n",
                at(0.50) / 1000, at(0.99) / 1000, micros.back() / 1000, sum / micros.size() / 1000);
    std::printf("target p99 <= 2 ms: %s\n", at(0.99) <= 2000 ? "met" : "NOT met");
    return 0;
}

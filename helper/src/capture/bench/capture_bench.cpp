// Per-frame cost of the capture pipeline under Xvfb, against a GStreamer pipeline with the
// same encoder library on the same screen.
//
//   capture_bench [--frames N] [--no-anchor] [--no-loop]
//
// For each screen size it starts a private Xvfb and a separate process that keeps moving
// desktop-like content on it, then
//   1. runs grab -> resize -> pointer -> conversion -> encode paced at 66 ms per frame with a
//      keyframe every 2 seconds, and prints median and p95 per stage, CPU seconds per frame
//      (every thread of this process) and the frame rate reached;
//   2. runs the capture thread itself for 11 seconds and prints its statistics lines;
//   3. runs the anchor pipeline twice (short and long) and takes the difference, so that
//      GStreamer's start-up is not counted, and prints its CPU seconds per frame and the ratio;
//      where the picture is scaled, also with envelope=3, the Lanczos3 window this program uses
//      (videoscale's default envelope 2 is a Lanczos2 window, about two thirds of the taps).

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture_loop.h"
#include "capture/capture_thread.h"
#include "capture/lanczos_resizer.h"
#include "encoder/color_convert.h"
#include "encoder/software_encoder.h"
#include "screen/screen_grabber.h"
#include "screen/tests/xvfb.h"

// Last: Xlib's macros (None, Bool, Status) clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

// POSIX leaves this declaration to the program. posix_spawnp gets it below, so a DISPLAY set with
// setenv just before reaches the child.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Adds user and system time. With RUSAGE_SELF this covers every thread of the process, so resizer
// and encoder threads count, while Xvfb and the animator are separate processes and stay out.
double cpu_seconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Stats {
    double median, p95;
};
// Takes the samples by value because sorting must not disturb the caller's order. The index is q *
// n cut down to a whole number: of 150 samples the median is element 75 and p95 is element 142
// (from 142.5). The list must not be empty, since there would be no element to return; row() in
// run_pipeline checks that first.
Stats summarise(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const auto at = [&](double q) {
        return v[std::min(v.size() - 1,
                          static_cast<std::size_t>(q * static_cast<double>(v.size())))];
    };
    return {at(0.5), at(0.95)};
}

// ---- Moving desktop-like content, in a process of its own --------------------------------

int animate(const char* display_name) {
    Display* d = XOpenDisplay(display_name);
    if (d == nullptr) {
        return 1;
    }
    const int screen = DefaultScreen(d);
    const Window root = RootWindow(d, screen);
    const int w = DisplayWidth(d, screen), h = DisplayHeight(d, screen);
    GC gc = XCreateGC(d, root, 0, nullptr);
    // A desktop: a gradient wallpaper, a task bar, a few windows with text and a scrolling
    // document, one window dragged around.
    for (int y = 0; y < h; y += 8) {
        // The row's position becomes the second lowest byte of the pixel value: at y = 540 of 1080
        // it is 540 * 255 / 1080 = 127, giving 0x007F30. The wallpaper is painted once; the loop
        // below repaints only the task bar strip of the root window.
        XSetForeground(d, gc, static_cast<unsigned long>((y * 255 / h) << 8 | 0x30));
        XFillRectangle(d, root, gc, 0, y, static_cast<unsigned>(w), 8);
    }
    struct Win {
        Window id;
        int x, y, dx, dy;
        unsigned long colour;
    };
    std::vector<Win> windows;
    const unsigned long colours[] = {0xF0F0F0, 0xFFFFFF, 0x202830, 0xE8F0FF};
    for (int i = 0; i < 4; ++i) {
        const int ww = w / 3, wh = h / 3;
        Window win =
            XCreateSimpleWindow(d, root, 40 + i * w / 5, 40 + i * h / 6, static_cast<unsigned>(ww),
                                static_cast<unsigned>(wh), 1, 0x808080, colours[i]);
        XMapWindow(d, win);
        // Only the first window gets a step, 7 across and 4 down per tick, so it is the one
        // dragged around; the other three stay put and change only their text.
        windows.push_back(
            {win, 40 + i * w / 5, 40 + i * h / 6, i == 0 ? 7 : 0, i == 0 ? 4 : 0, colours[i]});
    }
    XSync(d, False);
    for (long tick = 0;; ++tick) {
        XSetForeground(d, gc, 0x303040);
        // The strip is filled again on every tick because XDrawString paints only the strokes of
        // the letters, and the previous clock text would otherwise show through.
        XFillRectangle(d, root, gc, 0, h - 40, static_cast<unsigned>(w), 40);
        XSetForeground(d, gc, 0xFFFFFF);
        const std::string clock = "12:" + std::to_string(tick % 60) + " task bar";
        XDrawString(d, root, gc, w - 200, h - 15, clock.c_str(), static_cast<int>(clock.size()));
        for (std::size_t i = 0; i < windows.size(); ++i) {
            Win& win = windows[i];
            if (win.dx != 0 || win.dy != 0) {
                win.x += win.dx;
                win.y += win.dy;
                // The direction turns after the limit has been passed, and the next step leads
                // back inside. On a 1920 wide screen the limit is 1280: from 40 in steps of 7 the
                // window reaches 1286, turns, and stands at 1279 one tick later.
                if (win.x < 0 || win.x > w * 2 / 3) {
                    win.dx = -win.dx;
                }
                if (win.y < 0 || win.y > h * 2 / 3) {
                    win.dy = -win.dy;
                }
                XMoveWindow(d, win.id, win.x, win.y);
            }
            XSetForeground(d, gc, i == 2 ? 0xD0D0D0 : 0x101010);
            for (int line = 0; line < 20; ++line) {
                // Dividing the tick by i + 1 scrolls each window at its own pace: the first moves
                // a line on every tick, the fourth on every fourth tick. XDrawImageString also
                // fills the background of the cells, so the new line covers the old one without
                // clearing the window.
                const std::string text = "Line " + std::to_string(line + tick / (i + 1)) +
                                         ": the quick brown fox jumps over the lazy dog";
                XDrawImageString(d, win.id, gc, 10, 20 + line * 16, text.c_str(),
                                 static_cast<int>(text.size()));
            }
        }
        // Waits until the server has carried out this tick's drawing, so requests cannot pile up
        // when the server is slower than the 33 ms step.
        XSync(d, False);
        std::this_thread::sleep_for(33ms);
    }
}

// Starts a program with its output discarded and returns its pid, or -1 if it could not be
// started. DISPLAY is set in this process's own environment and stays set after the return. The
// caller has to wait for the child.
pid_t spawn(const std::vector<std::string>& args, const char* display) {
    std::vector<char*> argv;
    for (const auto& a : args) {
        // The pointers lead into the strings of args, which live until the call returns; the cast
        // is there because posix_spawnp wants char* and not const char*.
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    ::setenv("DISPLAY", display, 1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// ---- Our pipeline ------------------------------------------------------------------------

struct PipelineResult {
    // In seconds; the printout multiplies by 1000. All fields stay zero when the grabber cannot be
    // opened.
    double cpu_per_frame = 0;
    double fps = 0;
    int over_budget = 0;
};

PipelineResult run_pipeline(int frames) {
    using helper::capture::encode_size;
    auto opened = helper::screen::ScreenGrabber::open();
    if (!opened) {
        std::printf("  grabber: %s\n", opened.error().full_text().c_str());
        return {};
    }
    auto& grabber = **opened;
    const auto w = static_cast<std::uint32_t>(grabber.width());
    const auto h = static_cast<std::uint32_t>(grabber.height());
    const auto enc = encode_size(w, h);
    const bool scaled = enc.width != w || enc.height != h;
    std::optional<helper::capture::Lanczos3Resizer> resizer;
    if (scaled) {
        resizer.emplace(w, h, enc.width, enc.height);
    }
    auto encoder = std::move(*helper::encoder::SoftwareEncoder::create(enc.width, enc.height));
    std::vector<std::uint8_t> capture, work(std::size_t{enc.width} * enc.height * 4),
        i420(std::size_t{enc.width} * enc.height * 3 / 2);
    std::vector<double> grab_ms, resize_ms, pointer_ms, convert_ms, encode_ms, total_ms, idr_ms;
    std::size_t bytes = 0;

    const int warmup = 5;
    double cpu_start = 0;
    Clock::time_point wall_start;
    PipelineResult result;
    for (int f = 0; f < frames + warmup; ++f) {
        if (f == warmup) {
            cpu_start = cpu_seconds(RUSAGE_SELF);
            wall_start = Clock::now();
        }
        const auto t0 = Clock::now();
        std::optional<helper::screen::NativePixels> native;
        if (grabber.lends_native_pixels()) {
            if (auto lent = grabber.grab_native()) {
                native = *lent;
            }
        } else {
            (void)grabber.grab(capture);
        }
        const auto t1 = Clock::now();
        // As in the loop: a scaled picture goes to the work buffer, an unscaled one is marked
        // and encoded where it was grabbed (in the grabber's own pixels where it lends them).
        std::span<std::uint8_t> picture = work;
        std::size_t stride = std::size_t{enc.width} * 4;
        const bool bgrx = native && !scaled;
        if (bgrx) {
            stride = native->stride;
            picture = std::span(native->data, stride * (h - 1) + std::size_t{w} * 4);
        } else if (native) {
            (void)resizer->resize_bgrx(native->data, native->stride, work);
        } else if (scaled) {
            (void)resizer->resize(capture, work);
        } else {
            picture = std::span(capture).first(work.size());
        }
        const auto t2 = Clock::now();
        if (auto p = grabber.cursor_position()) {
            helper::capture::draw_pointer(picture, stride, enc.width, enc.height,
                                          std::uint64_t(p->x) * enc.width / w,
                                          std::uint64_t(p->y) * enc.height / h);
        }
        const auto t3 = Clock::now();
        if (bgrx) {
            helper::encoder::bgrx_to_i420(picture.data(), stride, enc.width, enc.height, i420);
        } else {
            helper::encoder::rgba_to_i420(picture, enc.width, enc.height, i420);
        }
        const auto t4 = Clock::now();
        const bool keyframe = f % 30 == 0;  // every 2 seconds, as the loop forces them
        if (keyframe) {
            encoder->request_keyframe();
        }
        auto out = encoder->encode_i420(i420);
        const auto t5 = Clock::now();
        if (out) {
            bytes += out->size();
        }
        if (f >= warmup) {
            grab_ms.push_back(ms(t1 - t0));
            resize_ms.push_back(ms(t2 - t1));
            pointer_ms.push_back(ms(t3 - t2));
            convert_ms.push_back(ms(t4 - t3));
            encode_ms.push_back(ms(t5 - t4));
            total_ms.push_back(ms(t5 - t0));
            if (out && !out->empty() && ((*out)[4] & 0x1F) == 7) {
                idr_ms.push_back(ms(t5 - t0));
            }
            if (t5 - t0 > helper::capture::FRAME_INTERVAL) {
                ++result.over_budget;
            }
        }
        const auto spent = Clock::now() - t0;
        if (spent < helper::capture::FRAME_INTERVAL) {
            std::this_thread::sleep_for(helper::capture::FRAME_INTERVAL - spent);
        }
    }
    const double wall = std::chrono::duration<double>(Clock::now() - wall_start).count();
    result.cpu_per_frame = (cpu_seconds(RUSAGE_SELF) - cpu_start) / frames;
    result.fps = frames / wall;
    std::printf("  ours %ux%u -> %ux%u, %d frames, resizer threads %u, %.1f kB/frame\n", w, h,
                enc.width, enc.height, frames, resizer ? resizer->threads() : 0,
                static_cast<double>(bytes) / (frames + warmup) / 1000.0);
    const auto row = [](const char* name, const std::vector<double>& v) {
        if (v.empty()) {
            return;
        }
        const Stats s = summarise(v);
        std::printf("    %-22s median %7.2f ms   p95 %7.2f ms\n", name, s.median, s.p95);
    };
    row(grabber.lends_native_pixels() ? "grab (XShm, lent)" : "grab (XShm + RGBA)", grab_ms);
    if (scaled) {
        row("resize (Lanczos3)", resize_ms);
    }
    row("pointer", pointer_ms);
    row(scaled ? "conversion (I420)" : "conversion (BGRX->I420)", convert_ms);
    row("encode (OpenH264)", encode_ms);
    row("frame total", total_ms);
    row("keyframe total", idr_ms);
    std::printf("    frames over 66 ms: %d; %.2f fps paced; CPU %.1f ms per frame\n",
                result.over_budget, result.fps, result.cpu_per_frame * 1000);
    return result;
}

void run_capture_thread() {
    auto [frames, receiver] =
        helper::make_channel<helper::EncodedFrame>(helper::FRAME_QUEUE_CAPACITY);
    auto [diag, diag_receiver] = helper::make_channel<std::string>();
    auto running = helper::make_running_flag(true);
    auto keyframe = helper::make_keyframe_flag();
    std::thread capture([f = std::move(frames), running, d = std::move(diag), keyframe]() mutable {
        helper::capture::capture_thread(std::move(f), {std::move(d), running, keyframe},
                                        helper::capture::default_capture_deps());
    });
    const auto end = Clock::now() + 11s;
    while (Clock::now() < end) {
        while (receiver.try_recv()) {
        }
        std::this_thread::sleep_for(5ms);
    }
    running->clear();
    while (!receiver.closed()) {
        receiver.try_recv();
        std::this_thread::sleep_for(5ms);
    }
    capture.join();
    while (auto line = diag_receiver.try_recv()) {
        std::printf("    capture thread: %s\n", line->c_str());
    }
}

// CPU seconds of one gst-launch run of `buffers` frames, and its wall time.
std::pair<double, double> run_gst(const char* display, int buffers, bool scale_to_1440,
                                  bool lanczos3) {
    std::vector<std::string> args = {"gst-launch-1.0",
                                     "-q",
                                     "ximagesrc",
                                     "use-damage=false",
                                     "num-buffers=" + std::to_string(buffers),
                                     "!",
                                     "video/x-raw,framerate=15/1",
                                     "!",
                                     "videoscale",
                                     "method=lanczos"};
    if (lanczos3) {
        args.push_back("envelope=3");  // videoscale's default envelope 2 is a Lanczos2 window
    }
    if (scale_to_1440) {
        args.insert(args.end(), {"!", "video/x-raw,width=2560,height=1440"});
    }
    args.insert(args.end(),
                {"!", "videoconvert", "!", "openh264enc", "bitrate=8000000", "!", "fakesink"});
    // The wall time includes gst-launch's start-up, as the CPU time does; main removes both by
    // subtracting a short run from a long one.
    const auto start = Clock::now();
    const pid_t pid = spawn(args, display);
    if (pid < 0) {
        return {-1, 0};
    }
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this one child. RUSAGE_CHILDREN would add up all children waited
    // for so far, including earlier runs.
    wait4(pid, &status, 0, &usage);
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // A run that failed or was killed by a signal used CPU time too, so it is turned into -1,
    // which main tests before it calculates.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return {-1, 0};
    }
    return {cpu, std::chrono::duration<double>(Clock::now() - start).count()};
}

}  // namespace

int main(int argc, char** argv) {
    // The benchmark starts its own executable again with this option to get the drawing process,
    // whose CPU time must not count as the pipeline's.
    if (argc == 3 && std::strcmp(argv[1], "--animate") == 0) {
        return animate(argv[2]);
    }
    int frames = 150;
    bool anchor = true, loop = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) {
            // atoi gives 0 for text that is not a number, which becomes 10 as well. The lower
            // limit also keeps frames / 2, a divisor further down, at 5 or more.
            frames = std::max(10, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--no-anchor") == 0) {
            anchor = false;
        } else if (std::strcmp(argv[i], "--no-loop") == 0) {
            loop = false;
        }
    }
    std::printf("capture pipeline, %u processor threads\n", std::thread::hardware_concurrency());
    for (auto [w, h] : {std::pair{1920, 1080}, std::pair{3840, 2160}}) {
        helper::testing::PrivateXvfb server(w, h);
        if (!server.ready()) {
            std::printf("Xvfb %dx%d did not start\n", w, h);
            return 1;
        }
        const pid_t animator = spawn({"/proc/self/exe", "--animate", server.name()}, server.name());
        // Gives the animator time to connect and put up its windows before the first grab.
        std::this_thread::sleep_for(500ms);
        std::printf("\nscreen %dx%d (Xvfb %s, moving content)\n", w, h, server.name());
        const PipelineResult ours = run_pipeline(frames);
        if (loop) {
            run_capture_thread();
        }
        if (anchor) {
            // The same width limit as encode_size, so both pipelines encode the same size:
            // 3840x2160 becomes 2560x1440 in each.
            const bool scale = w > 2560;
            for (const bool lanczos3 : {false, true}) {
                if (lanczos3 && !scale) {
                    continue;  // nothing is scaled at this size
                }
                const auto [cpu_short, wall_short] = run_gst(server.name(), 15, scale, lanczos3);
                // With 150 frames the runs have 15 and 90 buffers. If they took 2.0 and 5.0 CPU
                // seconds, the 75 extra frames would cost 3.0 / 75 = 40 ms each.
                const auto [cpu_long, wall_long] =
                    run_gst(server.name(), 15 + frames / 2, scale, lanczos3);
                if (cpu_short < 0 || cpu_long < 0) {
                    std::printf("  anchor: gst-launch-1.0 failed\n");
                    continue;
                }
                const double per_frame = (cpu_long - cpu_short) / (frames / 2);
                // The lower limit keeps the division valid when the two wall times come out equal
                // or the wrong way round.
                const double fps = (frames / 2) / std::max(wall_long - wall_short, 1e-3);
                std::printf(
                    "  anchor gst-launch-1.0 (ximagesrc, videoscale lanczos%s%s, "
                    "videoconvert, openh264enc): CPU %.1f ms per frame, %.2f fps\n",
                    lanczos3 ? " envelope=3" : "", scale ? " to 2560x1440" : "", per_frame * 1000,
                    fps);
                // Above 1 means that this pipeline spends more CPU time per frame than the anchor.
                std::printf("  ratio ours / anchor (CPU per frame): %.2f\n",
                            ours.cpu_per_frame / per_frame);
            }
        }
        // The test matters because kill with pid -1 would signal every process this user may
        // signal. The wait reaps the animator before the server object is destroyed at the end of
        // the loop body.
        if (animator > 0) {
            kill(animator, SIGTERM);
            waitpid(animator, nullptr, 0);
        }
    }
    return 0;
}

/*
 * Starts an X server as a child process and waits for its socket file, so that a test can connect
 * to a screen of a chosen size. The constructor does all of this, and its outcome is read from
 * ready(), which callers check before they use name(). The destructor ends the child, so
 * connections must be closed before the object goes away.
 */
#pragma once

// A private Xvfb for one test process: a free display number in 500-899, stopped on
// destruction.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

extern char** environ;

namespace helper::testing {

class PrivateXvfb {
  public:
    PrivateXvfb(int width, int height) {
        std::random_device seed;
        std::uniform_int_distribution<int> pick(500, 899);
        // A taken number or a failed spawn uses up one of the 50 attempts. Once a child has
        // started the loop ends, whether or not its socket appears.
        for (int attempt = 0; attempt < 50 && pid_ <= 0; ++attempt) {
            const int number = pick(seed);
            if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number)) ||
                std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock")) {
                continue;
            }
            name_ = ":" + std::to_string(number);
            const std::string geometry =
                std::to_string(width) + "x" + std::to_string(height) + "x24";
            std::string args[] = {"Xvfb",   name_,      "-screen",   "0",
                                  geometry, "-noreset", "-nolisten", "tcp"};
            char* argv[] = {args[0].data(), args[1].data(), args[2].data(),
                            args[3].data(), args[4].data(), args[5].data(),
                            args[6].data(), args[7].data(), nullptr};
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
            pid_t pid = 0;
            if (posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv, environ) == 0) {
                pid_ = pid;
            }
            posix_spawn_file_actions_destroy(&actions);
            const auto socket = "/tmp/.X11-unix/X" + std::to_string(number);
            // Polls for up to 200 x 20 ms, about 4 seconds; after that ready_ stays false.
            for (int i = 0; i < 200 && pid_ > 0; ++i) {
                if (std::filesystem::exists(socket)) {
                    ready_ = true;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
    }
    ~PrivateXvfb() {
        // The guard matters: kill with a pid of -1 would signal every process this user may
        // signal. Waiting afterwards reaps the child, so no zombie is left.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    // A copy would hold the same pid and stop the server a second time.
    PrivateXvfb(const PrivateXvfb&) = delete;
    PrivateXvfb& operator=(const PrivateXvfb&) = delete;

    bool ready() const { return ready_; }
    const char* name() const { return name_.c_str(); }

  private:
    pid_t pid_ = -1;
    bool ready_ = false;
    std::string name_;
};

}  // namespace helper::testing

/*
 * Starts Xvfb as a child process and returns only once it accepts connections. The constructor
 * tries up to 20 random display numbers; for each it forks, executes Xvfb and waits on a pipe for
 * the server's answer. Success stores the pid and sets DISPLAY, failure ends the child and moves
 * on. The destructor stops the server and reaps it.
 */
#include "x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace helper::injector::testing {
namespace {

// Only a first filter: if another process takes the number after this check, Xvfb quits and the
// next attempt picks a new one.
bool taken(int number) {
    const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
    return access(lock.c_str(), F_OK) == 0 || access(socket.c_str(), F_OK) == 0;
}

}  // namespace

PrivateXServer::PrivateXServer() {
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> pick(500, 899);
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int number = pick(random);
        if (taken(number)) {
            continue;
        }
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0) {
            break;
        }
        const std::string name = ":" + std::to_string(number);
        const std::string fd = std::to_string(ready[1]);
        const pid_t parent = getpid();
        const pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            // If the parent died before prctl() took effect, no signal would ever come; a changed
            // parent pid reveals that.
            if (getppid() != parent) {
                _exit(1);
            }
            fcntl(ready[1], F_SETFD, 0);  // the server writes its display number here
            const int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, STDOUT_FILENO);
            dup2(devnull, STDERR_FILENO);
            execlp("Xvfb", "Xvfb", name.c_str(), "-displayfd", fd.c_str(), "-screen", "0",
                   "1920x1080x24", "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
            // Reached only if exec failed. _exit() skips the exit handlers copied from the parent.
            _exit(127);
        }
        // With this copy open, the read below would never see EOF.
        close(ready[1]);
        // The display number and a line feed arrive (in two writes) once the server accepts
        // connections; EOF means it quit.
        std::string answer;
        pollfd waiting{ready[0], POLLIN, 0};
        char c = 0;
        // Up to 10 seconds for each byte; display 512 answers "512\n".
        while (answer.find('\n') == std::string::npos && poll(&waiting, 1, 10000) == 1 &&
               read(ready[0], &c, 1) == 1) {
            answer += c;
        }
        const bool up = answer.find('\n') != std::string::npos;
        close(ready[0]);
        if (up) {
            pid_ = pid;
            display_ = name;
            setenv("DISPLAY", name.c_str(), 1);
            return;
        }
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    std::fprintf(stderr, "could not start a private Xvfb\n");
    std::abort();
}

PrivateXServer::~PrivateXServer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

}  // namespace helper::injector::testing

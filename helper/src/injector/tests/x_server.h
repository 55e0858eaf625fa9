#pragma once

// A private Xvfb for tests and the benchmark, so that synthetic input does not reach the
// desktop other tests share. Stopped (and, should the process die, told to end) with its owner.

#include <sys/types.h>

#include <string>

namespace helper::injector::testing {

class PrivateXServer {
  public:
    // Starts Xvfb 1920x1080x24 on a free display between :500 and :899 and points $DISPLAY
    // at it. Aborts the process when no server comes up.
    PrivateXServer();
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    const std::string& display() const { return display_; }

  private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace helper::injector::testing

/*
 * Installs a callback as the log destination for its own lifetime, copies each event into a list
 * under a mutex, and hands out snapshots of that list. The mutex lets a worker thread log while
 * the test thread reads. Destruction puts an empty destination in place.
 */
#pragma once

// Records the program's log events for the length of a test.

#include <mutex>
#include <string>
#include <vector>

#include "common/log.h"

namespace helper::injector::testing {

struct LogLine {
    logging::Level level;
    std::string target;
    std::string message;
    friend bool operator==(const LogLine&, const LogLine&) = default;
};

class LogCapture {
  public:
    LogCapture() {
        logging::set_destination(
            [this](logging::Level level, std::string_view target, std::string_view message) {
                std::lock_guard lock(mutex_);
                lines_.push_back({level, std::string(target), std::string(message)});
            });
    }
    ~LogCapture() { logging::set_destination({}); }
    // The installed callback holds the address of this object, so a copy would not receive the
    // events.
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogLine> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

  private:
    std::mutex mutex_;
    std::vector<LogLine> lines_;
};

}  // namespace helper::injector::testing

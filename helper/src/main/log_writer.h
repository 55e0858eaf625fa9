#pragma once

// The log file's writer: a bounded queue of finished lines in front of one writer thread.
// Putting a line never waits; when the queue is full the new line is dropped. Any thread
// writes; only the writer thread takes lines out and touches the file.

#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/sequence_checker.h"

namespace helper::logging {

inline constexpr std::size_t LOG_QUEUE_CAPACITY = 128'000;
inline constexpr const char* LOG_FILE_NAME = "Tavik-remote.log";

// Many producers, one consumer; its room is set aside up front.
class LineQueue {
  public:
    explicit LineQueue(std::size_t capacity);

    // False (the line is dropped and counted) when the queue is full.
    bool push(std::string line);
    // Waits for the oldest line. Only the one consumer's thread calls it.
    std::string pop();

    std::size_t dropped() const;

  private:
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<std::string> slots_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
    std::size_t dropped_ = 0;
    SequenceChecker consumer_;
};

// Opens dir/Tavik-remote.log for appending; when that fails, creates dir with its parents and
// tries once more.
Result<std::ofstream> open_log_file(const std::filesystem::path& dir);

class LogWriter {
  public:
    // Starts the writer thread, which runs until the process ends (it is never joined).
    static Result<std::shared_ptr<LogWriter>> start(std::ofstream file,
                                                    std::size_t capacity = LOG_QUEUE_CAPACITY);

    // Never waits: false when the line was dropped.
    bool write(std::string line) { return queue_.push(std::move(line)); }
    std::size_t dropped() const { return queue_.dropped(); }

  private:
    struct Key {};

  public:
    LogWriter(Key, std::ofstream file, std::size_t capacity);

  private:
    void run();

    std::ofstream file_;
    LineQueue queue_;
};

}  // namespace helper::logging

#include "common/sequence_checker.h"

#if !defined(NDEBUG)

#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "common/log.h"

namespace helper {

bool SequenceChecker::called_on_valid_sequence() const {
    std::lock_guard lock(mutex_);
    if (on_strand_) {
        return on_strand_();
    }
    if (!thread_) {
        thread_ = std::this_thread::get_id();
    }
    return *thread_ == std::this_thread::get_id();
}

void SequenceChecker::check(std::source_location where) const {
    if (called_on_valid_sequence()) {
        return;
    }
    const bool strand = [this] {
        std::lock_guard lock(mutex_);
        return static_cast<bool>(on_strand_);
    }();
    const std::string line =
        fmt::format("sequence check failed in {} ({}:{}): {}", where.function_name(),
                    where.file_name(), where.line(),
                    strand ? "called outside its strand" : "called on another thread than its own");
    // stderr first: the log's own writer may not get to the line before the abort.
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    logging::error(logging::TARGET_APP, line);
    std::abort();
}

void SequenceChecker::detach() {
    std::lock_guard lock(mutex_);
    thread_.reset();
    on_strand_ = nullptr;
}

}  // namespace helper

#endif

/*
 * Joins filter, line format and writer into one log destination, and keeps the filter's ceiling in
 * an atomic that library_ceiling turns back into a level.
 */
#include "main/logging_setup.h"

#include <atomic>
#include <chrono>
#include <utility>

#include "main/log_format.h"

namespace helper::logging {
namespace {
constexpr int OFF = -1;
std::atomic<int> ceiling_level{OFF};
}  // namespace

void install_pipeline(LogFilter filter, std::shared_ptr<LogWriter> writer) {
    // Read before the capture below moves the filter away, and stored before the new destination
    // is set.
    const auto ceiling = filter.ceiling();
    ceiling_level = ceiling ? static_cast<int>(*ceiling) : OFF;
    set_destination([filter = std::move(filter), writer = std::move(writer)](
                        Level level, std::string_view target, std::string_view message) {
        if (filter.allows(level, target)) {
            writer->write(format_line(std::chrono::system_clock::now(), level, target, message));
        }
    });
}

std::optional<Level> library_ceiling() {
    const int level = ceiling_level;
    if (level == OFF) {
        return std::nullopt;
    }
    return static_cast<Level>(level);
}

}  // namespace helper::logging

#include "main/logging_setup.h"

#include <chrono>
#include <utility>

#include "main/log_format.h"

namespace helper::logging {

void install_pipeline(LogFilter filter, std::shared_ptr<LogWriter> writer) {
    set_library_ceiling(filter.ceiling());
    set_destination([filter = std::move(filter), writer = std::move(writer)](
                        Level level, std::string_view target, std::string_view message) {
        if (filter.allows(level, target)) {
            writer->write(format_line(std::chrono::system_clock::now(), level, target, message));
        }
    });
}

}  // namespace helper::logging

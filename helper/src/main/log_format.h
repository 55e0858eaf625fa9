#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "common/log.h"

namespace helper::logging {

// One log line: "2026-01-02T03:04:05.678901Z  INFO helper: message\n" (UTC, microseconds cut,
// the level padded to five characters, no colour codes). Whatever the message carries (a
// server's text among it), the line stays one line: control characters are escaped.
std::string format_line(std::chrono::system_clock::time_point time, Level level,
                        std::string_view target, std::string_view message);

}  // namespace helper::logging

#pragma once

// What start-up asks of the operating system. One implementation per platform
// (platform_linux.cpp, platform_win.cpp), chosen by CMake.

#include <filesystem>

#include "common/error.h"

namespace helper::platform {

// The user's temporary directory (Windows: GetTempPath2W, else GetTempPathW;
// Linux: $TMPDIR, else /tmp).
Result<std::filesystem::path> temp_directory();

// Per-monitor DPI awareness (version 2) where the platform has it; failures are ignored.
void set_dpi_awareness();

// Logical processors (at least 1), the runtime's default worker count.
unsigned processor_count();

}  // namespace helper::platform

#pragma once

// Windows pieces of platform.h, open to the Windows tests.

#include <windows.h>

#include <filesystem>

#include "common/error.h"

namespace helper::platform {

using GetTempPathFn = DWORD(WINAPI*)(DWORD, LPWSTR);

// GetTempPath2W when kernel32 has it, else GetTempPathW.
GetTempPathFn temp_path_function();

// Asks get_temp_path with 512 units first and again with the size it names when that
// does not fit.
Result<std::filesystem::path> temp_directory_with(GetTempPathFn get_temp_path);

}  // namespace helper::platform

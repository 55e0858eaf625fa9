#include <windows.h>

#include <string>

#include "common/win/hresult_text.h"
#include "main/platform.h"
#include "main/platform_win.h"

namespace helper::platform {

// GetTempPath2W exists from Windows 10 build 20348 / Windows 11 on and is missing from
// mingw's import libraries, so it is looked up at run time.
GetTempPathFn temp_path_function() {
    if (HMODULE kernel = GetModuleHandleW(L"kernel32.dll"); kernel != nullptr) {
        FARPROC found = GetProcAddress(kernel, "GetTempPath2W");
        if (found != nullptr) {
            return reinterpret_cast<GetTempPathFn>(reinterpret_cast<void*>(found));
        }
    }
    return &GetTempPathW;
}

Result<std::filesystem::path> temp_directory_with(GetTempPathFn get_temp_path) {
    std::wstring buffer(512, L'\0');
    for (;;) {
        SetLastError(0);
        const DWORD length = get_temp_path(static_cast<DWORD>(buffer.size()), buffer.data());
        if (length == 0) {
            return fail(win::last_error());
        }
        // Too small: the answer is the needed size including the terminating 0.
        if (length >= buffer.size()) {
            buffer.assign(length + 1, L'\0');
            continue;
        }
        buffer.resize(length);
        return std::filesystem::path(buffer);
    }
}

Result<std::filesystem::path> temp_directory() {
    return temp_directory_with(temp_path_function());
}

void set_dpi_awareness() {
    // Fails when the awareness is already set (and always under Wine); nothing to do then.
    if (!SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) {
        static_cast<void>(GetLastError());
    }
}

unsigned processor_count() {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? static_cast<unsigned>(info.dwNumberOfProcessors) : 1u;
}

}  // namespace helper::platform

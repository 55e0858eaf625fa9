#include <windows.h>

#include <string>

#include "net/server_url.h"

namespace helper::net {

// The variable as the system keeps it (UTF-16), so that no code page is in the way; an
// unpaired surrogate makes it no Unicode text, which counts as unset.
std::optional<std::string> read_norv_server() {
    const wchar_t* name = L"NORV_SERVER";
    // A set but empty variable also gives 0, without touching the last error.
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetEnvironmentVariableW(name, nullptr, 0);
    if (length == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
            return std::nullopt;
        }
        return std::string();  // set and empty
    }
    std::wstring wide(length, L'\0');
    const DWORD written = GetEnvironmentVariableW(name, wide.data(), length);
    if (written == 0 || written >= length) {
        return std::nullopt;
    }
    wide.resize(written);
    if (wide.empty()) {
        return std::string();
    }
    const int bytes =
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(),
                            static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) {
        return std::nullopt;
    }
    std::string text(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(wide.size()),
                        text.data(), bytes, nullptr, nullptr);
    return text;
}

}  // namespace helper::net

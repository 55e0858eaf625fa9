#include "common/win/hresult_text.h"

#include <oleauto.h>

#include <array>
#include <cstdio>
#include <string_view>

namespace helper::win {
namespace {

struct NamedCode {
    std::uint32_t code;
    std::string_view name;
};

// Codes whose text lives in Media Foundation's or DXGI's own message tables, which
// FormatMessageW with FORMAT_MESSAGE_FROM_SYSTEM does not read everywhere (Wine has none).
constexpr std::array<NamedCode, 32> NAMED_CODES{{
    {0xC00D36B0, "MF_E_PLATFORM_NOT_INITIALIZED"},
    {0xC00D36B1, "MF_E_BUFFERTOOSMALL"},
    {0xC00D36B2, "MF_E_INVALIDREQUEST"},
    {0xC00D36B3, "MF_E_INVALIDSTREAMNUMBER"},
    {0xC00D36B4, "MF_E_INVALIDMEDIATYPE"},
    {0xC00D36B5, "MF_E_NOTACCEPTING"},
    {0xC00D36B9, "MF_E_UNSUPPORTED_REPRESENTATION"},
    {0xC00D36BA, "MF_E_UNEXPECTED"},
    {0xC00D36BB, "MF_E_INVALIDTYPE"},
    {0xC00D36C4, "MF_E_NO_MORE_TYPES"},
    {0xC00D36D5, "MF_E_NO_SAMPLE_TIMESTAMP"},
    {0xC00D36E6, "MF_E_ATTRIBUTENOTFOUND"},
    {0xC00D36E5, "MF_E_NOT_AVAILABLE"},
    {0xC00D3E85, "MF_E_SHUTDOWN"},
    {0xC00D3E80, "MF_E_NO_EVENTS_AVAILABLE"},
    {0xC00D3E82, "MF_E_MULTIPLE_SUBSCRIBERS"},
    {0xC00D6D60, "MF_E_TRANSFORM_TYPE_NOT_SET"},
    {0xC00D6D61, "MF_E_TRANSFORM_STREAM_CHANGE"},
    {0xC00D6D62, "MF_E_TRANSFORM_INPUT_REMAINING"},
    {0xC00D6D72, "MF_E_TRANSFORM_NEED_MORE_INPUT"},
    {0xC00D6D74, "MF_E_TRANSFORM_ASYNC_LOCKED"},
    {0xC00D6D76, "MF_E_TRANSFORM_CANNOT_CHANGE_MEDIATYPE_WHILE_PROCESSING"},
    {0xC00D6D77, "MF_E_TRANSFORM_ASYNC_MFT_NOT_SUPPORTED"},
    {0x887A0001, "DXGI_ERROR_INVALID_CALL"},
    {0x887A0002, "DXGI_ERROR_NOT_FOUND"},
    {0x887A0004, "DXGI_ERROR_UNSUPPORTED"},
    {0x887A0005, "DXGI_ERROR_DEVICE_REMOVED"},
    {0x887A0006, "DXGI_ERROR_DEVICE_HUNG"},
    {0x887A0007, "DXGI_ERROR_DEVICE_RESET"},
    {0x887A0020, "DXGI_ERROR_DRIVER_INTERNAL_ERROR"},
    {0x887A0022, "DXGI_ERROR_NOT_CURRENTLY_AVAILABLE"},
    {0x887A002D, "DXGI_ERROR_SDK_COMPONENT_MISSING"},
}};

void trim_trailing_space(std::string& text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n' || text.back() == '\v' || text.back() == '\f')) {
        text.pop_back();
    }
}

std::string with_code(std::string text, HRESULT hr) {
    trim_trailing_space(text);
    if (text.empty()) {
        return hresult_hex(hr);
    }
    return text + " (" + hresult_hex(hr) + ")";
}

std::string system_message(HRESULT hr) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (length > 0 && buffer != nullptr) {
        text = to_utf8(std::wstring_view(buffer, length));
    }
    if (buffer != nullptr) {
        LocalFree(buffer);
    }
    trim_trailing_space(text);
    return text;
}

std::string_view symbolic_name(HRESULT hr) {
    for (const auto& named : NAMED_CODES) {
        if (named.code == static_cast<std::uint32_t>(hr)) {
            return named.name;
        }
    }
    return {};
}

// The description a COM call left for this thread, taken (and so cleared) once.
std::string error_info_description() {
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK || info == nullptr) {
        return {};
    }
    BSTR description = nullptr;
    std::string text;
    if (SUCCEEDED(info->GetDescription(&description)) && description != nullptr) {
        text = to_utf8(std::wstring_view(description, SysStringLen(description)));
        SysFreeString(description);
    }
    info->Release();
    trim_trailing_space(text);
    return text;
}

}  // namespace

HRESULT hresult_from_win32(DWORD code) {
    if (static_cast<LONG>(code) <= 0) {
        return static_cast<HRESULT>(code);
    }
    return static_cast<HRESULT>((code & 0xFFFFu) | 0x80070000u);
}

std::string hresult_hex(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

std::string hresult_text(HRESULT hr) {
    std::string text = system_message(hr);
    if (text.empty()) {
        text = std::string(symbolic_name(hr));
    }
    return with_code(std::move(text), hr);
}

Error hresult_error(HRESULT hr) {
    std::string described = error_info_description();
    if (!described.empty()) {
        return Error(with_code(std::move(described), hr));
    }
    return Error(hresult_text(hr));
}

Error last_error() {
    return Error(hresult_text(hresult_from_win32(GetLastError())));
}

std::string to_utf8(std::wstring_view text) {
    if (text.empty()) {
        return {};
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                            size, nullptr, nullptr);
    }
    return out;
}

std::wstring to_utf16(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0) {
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                            size);
    }
    return out;
}

}  // namespace helper::win

#include "common/win/hresult_text.h"

#include <mferror.h>
#include <oleauto.h>

#include <array>
#include <cstdio>
#include <string_view>

namespace helper::win {
namespace {

struct NamedCode {
    HRESULT code;
    std::string_view name;
};

// Codes whose text lives in Media Foundation's or DXGI's own message tables, which
// FormatMessageW with FORMAT_MESSAGE_FROM_SYSTEM does not read everywhere (Wine has none).
// The values come from the SDK headers so that a name cannot drift from its code.
constexpr std::array<NamedCode, 32> NAMED_CODES{{
    {MF_E_PLATFORM_NOT_INITIALIZED, "MF_E_PLATFORM_NOT_INITIALIZED"},
    {MF_E_BUFFERTOOSMALL, "MF_E_BUFFERTOOSMALL"},
    {MF_E_INVALIDREQUEST, "MF_E_INVALIDREQUEST"},
    {MF_E_INVALIDSTREAMNUMBER, "MF_E_INVALIDSTREAMNUMBER"},
    {MF_E_INVALIDMEDIATYPE, "MF_E_INVALIDMEDIATYPE"},
    {MF_E_NOTACCEPTING, "MF_E_NOTACCEPTING"},
    {MF_E_UNSUPPORTED_REPRESENTATION, "MF_E_UNSUPPORTED_REPRESENTATION"},
    {MF_E_UNEXPECTED, "MF_E_UNEXPECTED"},
    {MF_E_INVALIDTYPE, "MF_E_INVALIDTYPE"},
    {MF_E_NO_MORE_TYPES, "MF_E_NO_MORE_TYPES"},
    {MF_E_NO_SAMPLE_TIMESTAMP, "MF_E_NO_SAMPLE_TIMESTAMP"},
    {MF_E_ATTRIBUTENOTFOUND, "MF_E_ATTRIBUTENOTFOUND"},
    {MF_E_NOT_AVAILABLE, "MF_E_NOT_AVAILABLE"},
    {MF_E_SHUTDOWN, "MF_E_SHUTDOWN"},
    {MF_E_NO_EVENTS_AVAILABLE, "MF_E_NO_EVENTS_AVAILABLE"},
    {MF_E_MULTIPLE_SUBSCRIBERS, "MF_E_MULTIPLE_SUBSCRIBERS"},
    {MF_E_TRANSFORM_TYPE_NOT_SET, "MF_E_TRANSFORM_TYPE_NOT_SET"},
    {MF_E_TRANSFORM_STREAM_CHANGE, "MF_E_TRANSFORM_STREAM_CHANGE"},
    {MF_E_TRANSFORM_INPUT_REMAINING, "MF_E_TRANSFORM_INPUT_REMAINING"},
    {MF_E_TRANSFORM_NEED_MORE_INPUT, "MF_E_TRANSFORM_NEED_MORE_INPUT"},
    {MF_E_TRANSFORM_ASYNC_LOCKED, "MF_E_TRANSFORM_ASYNC_LOCKED"},
    {MF_E_TRANSFORM_CANNOT_CHANGE_MEDIATYPE_WHILE_PROCESSING,
     "MF_E_TRANSFORM_CANNOT_CHANGE_MEDIATYPE_WHILE_PROCESSING"},
    {MF_E_TRANSFORM_ASYNC_MFT_NOT_SUPPORTED, "MF_E_TRANSFORM_ASYNC_MFT_NOT_SUPPORTED"},
    {DXGI_ERROR_INVALID_CALL, "DXGI_ERROR_INVALID_CALL"},
    {DXGI_ERROR_NOT_FOUND, "DXGI_ERROR_NOT_FOUND"},
    {DXGI_ERROR_UNSUPPORTED, "DXGI_ERROR_UNSUPPORTED"},
    {DXGI_ERROR_DEVICE_REMOVED, "DXGI_ERROR_DEVICE_REMOVED"},
    {DXGI_ERROR_DEVICE_HUNG, "DXGI_ERROR_DEVICE_HUNG"},
    {DXGI_ERROR_DEVICE_RESET, "DXGI_ERROR_DEVICE_RESET"},
    {DXGI_ERROR_DRIVER_INTERNAL_ERROR, "DXGI_ERROR_DRIVER_INTERNAL_ERROR"},
    {DXGI_ERROR_NOT_CURRENTLY_AVAILABLE, "DXGI_ERROR_NOT_CURRENTLY_AVAILABLE"},
    {DXGI_ERROR_SDK_COMPONENT_MISSING, "DXGI_ERROR_SDK_COMPONENT_MISSING"},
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
        if (named.code == hr) {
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

#pragma once

// Windows failures as error values. The text is the system's message for the HRESULT,
// trailing white space removed, a blank and the code as "(0x" and eight upper-case hex
// digits ")"; the code alone ("0x8007000E") when there is no text anywhere.

#include <windows.h>

#include <cstdint>
#include <string>

#include "common/error.h"

namespace helper::win {

// A GetLastError code as an HRESULT: a positive code c becomes 0x8007 and the low 16 bits
// of c; 0 and values that already look like HRESULTs pass unchanged.
HRESULT hresult_from_win32(DWORD code);

// "0x887A0001".
std::string hresult_hex(HRESULT hr);

// The system's message for the code (or the symbolic name of a Media Foundation or DXGI
// code the system has no text for), followed by " (0x...)".
std::string hresult_text(HRESULT hr);

// An error whose cause is the failure hr. When the failing call left an error description
// for this thread (IErrorInfo), that description is the text.
Error hresult_error(HRESULT hr);

// The error of the last Windows call on this thread (GetLastError as an HRESULT).
Error last_error();

// UTF-16 to UTF-8 and back; invalid sequences become U+FFFD.
std::string to_utf8(std::wstring_view text);
std::wstring to_utf16(std::string_view text);

}  // namespace helper::win

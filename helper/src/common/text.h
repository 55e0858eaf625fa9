#pragma once

// Text that came from outside (a server's error text, a URL, a library's message) made safe
// for the two places it is shown: the log, where every event is one line, and the window.

#include <string>
#include <string_view>

namespace helper::text {

// The text with every control character written as an escape, so that it stays on one line
// and carries no terminal codes: "\n", "\r" and "\t"; "\u00XX" for the rest of C0, DEL and
// C1 (U+0080 to U+009F) and "\u2028"/"\u2029" for the Unicode line and paragraph separators.
// A byte that is not part of valid UTF-8 becomes "\xNN". Everything else (Hangul, emoji, the
// backslash) stays as it is.
std::string escape_controls(std::string_view text);

// The text for a label: CR, LF and TAB become one blank each, every other control character
// (as above) is dropped, and invalid UTF-8 becomes U+FFFD. At most `max_code_points` code
// points are kept; a longer text ends in "..." instead.
std::string clean_for_display(std::string_view text, std::size_t max_code_points);

}  // namespace helper::text

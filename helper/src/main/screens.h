#pragma once

// The window's four screens (code entry, connecting, sharing, ended) and the two things the
// person can do on them: connect with a code, and stop sharing. The logic is kept apart from
// the drawing so that it can be tried without a window.

#include <cstddef>
#include <string>

namespace helper {

class HelperApp;

// Draws the screen of the current state into a column of this width (pixels).
void draw_screen(HelperApp& app, float column_width);

// Keeps the first six ASCII digits, in order; drops every other character.
void filter_code(std::string& code);

// The most code points of a failure text that the window keeps (more would not fit).
inline constexpr std::size_t MAX_FAILURE_TEXT = 400;

// Takes every state waiting on the status channel; the last one stays. A closed channel
// changes nothing. A failure text is cleaned of control characters and cut to
// MAX_FAILURE_TEXT.
void take_status(HelperApp& app);

// The connect action: Connect with the code and Connecting, or Failed when the code does not
// parse.
void submit_code(HelperApp& app);

// The stop button: Stop to the network side, and Ended at once.
void stop_sharing(HelperApp& app);

}  // namespace helper

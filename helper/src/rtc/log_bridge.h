#pragma once

// GStreamer's and GLib's own log output, routed into the program's log.
//
// The WebRTC stack prints TURN server URIs (with user name and password) at debug levels,
// so every message is masked on its way in: TURN credentials never reach the log, whatever
// the filter lets through.

#include <string>
#include <string_view>

namespace helper::rtc {

// Remembers a secret (a TURN user name or credential): from now on it is masked in every
// message of the stack, raw and percent-encoded. Empty texts are ignored.
void register_secret(std::string_view secret);

// The message with every registered secret and the user part of every "turn:"/"turns:" URI
// replaced by "***".
std::string mask_secrets(std::string_view message);

// Installs the bridge (once per process, after gst_init): targets "gstreamer::<category>"
// and "glib::<domain>", GStreamer's threshold at the most verbose level the program's filter
// lets through. Any other GStreamer log function is removed: none of them masks.
void install_log_bridge();

}  // namespace helper::rtc

#pragma once

// GStreamer's and GLib's own log output, routed into the program's log.
//
// The WebRTC stack prints TURN server URIs (with user name and password) at debug levels,
// so every message is masked on its way in: TURN credentials never reach the log, whatever
// the filter lets through.

#include <span>
#include <string>
#include <string_view>

namespace helper::rtc {

// Remembers secrets (TURN user names and credentials): from now on each is masked in every
// message of the stack, raw and percent-encoded. Texts shorter than four bytes are not looked
// for in free text (they would mask unrelated words); the URLs that carry them are masked by
// their user part. Register a whole list in one call: each call copies the known set once.
void register_secrets(std::span<const std::string> secrets);
void register_secret(std::string_view secret);

// The message with the user part of every URL ("scheme://user:pw@host", and "turn:user:pw@host"
// in any letter case) masked first, then every registered secret, each replaced by "***".
std::string mask_secrets(std::string_view message);

// Installs the bridge (once per process, after gst_init): targets "gstreamer::<category>"
// and "glib::<domain>", GStreamer's threshold at the most verbose level the program's filter
// lets through. Any other GStreamer log function is removed: none of them masks.
void install_log_bridge();

}  // namespace helper::rtc

#pragma once

// GStreamer's and GLib's own log output, routed into the program's log.
//
// The WebRTC stack prints TURN server URIs (with user name and password) at debug levels,
// so every message is masked on its way in (rtc/secrets.h): TURN credentials never reach the
// log, whatever the filter lets through.

namespace helper::rtc {

// Installs the bridge (once per process, after gst_init): targets "gstreamer::<category>"
// and "glib::<domain>", GStreamer's threshold at the most verbose level the program's filter
// lets through. Any other GStreamer log function is removed: none of them masks.
void install_log_bridge();

}  // namespace helper::rtc

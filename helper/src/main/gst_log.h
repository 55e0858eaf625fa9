#pragma once

namespace helper::logging {

// Sends GStreamer's debug log through the program's log pipeline: one target per debug
// category ("gstreamer::<category>"), GStreamer's own threshold at the most verbose level the
// filter lets through, and no more output of GStreamer's default handler on standard error.
// Call after gst_init().
void route_gstreamer_log();

}  // namespace helper::logging

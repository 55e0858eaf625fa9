#pragma once

// Where GStreamer looks for its plugins and keeps its registry, set before it starts. One
// implementation per platform (gst_env_posix.cpp, gst_env_win.cpp), chosen by CMake.

namespace helper::rtc {

// On Windows: the plugins beside the program (<program folder>/lib/gstreamer-1.0) and the
// registry in the user's temporary folder, unless the user set GStreamer's own variables.
// Elsewhere the system's GStreamer is used as installed.
void prepare_gstreamer_environment();

}  // namespace helper::rtc

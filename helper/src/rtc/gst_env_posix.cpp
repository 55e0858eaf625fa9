#include "rtc/gst_env.h"

namespace helper::rtc {

// The system's GStreamer finds its own plugins and keeps its registry in the user's cache.
void prepare_gstreamer_environment() {}

}  // namespace helper::rtc

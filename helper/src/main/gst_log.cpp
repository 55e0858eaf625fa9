/*
 * Connects GStreamer's debug system to the program's logger: a callback turns each message into a
 * level, a target and a text for emit(), and a threshold taken from library_ceiling() stops
 * messages that are too verbose before they reach it.
 */
#include "main/gst_log.h"

#include <string>

#include <gst/gst.h>

#include "main/logging_setup.h"

namespace helper::logging {
namespace {

// The default branch takes the levels more verbose than DEBUG, such as LOG and MEMDUMP.
Level from_gst(GstDebugLevel level) {
    switch (level) {
        case GST_LEVEL_ERROR:
            return Level::Error;
        case GST_LEVEL_WARNING:
            return Level::Warn;
        case GST_LEVEL_FIXME:
        case GST_LEVEL_INFO:
            return Level::Info;
        case GST_LEVEL_DEBUG:
            return Level::Debug;
        default:
            return Level::Trace;
    }
}

GstDebugLevel threshold(std::optional<Level> ceiling) {
    if (!ceiling) {
        return GST_LEVEL_NONE;
    }
    switch (*ceiling) {
        case Level::Error:
            return GST_LEVEL_ERROR;
        case Level::Warn:
            return GST_LEVEL_WARNING;
        case Level::Info:
            return GST_LEVEL_INFO;
        case Level::Debug:
            return GST_LEVEL_DEBUG;
        case Level::Trace:
            // MEMDUMP is GStreamer's most verbose level, so Trace holds nothing back.
            return GST_LEVEL_MEMDUMP;
    }
    return GST_LEVEL_NONE;
}

void forward(GstDebugCategory* category, GstDebugLevel level, const gchar*, const gchar*, gint,
             GObject*, GstDebugMessage* message, gpointer) {
    const gchar* text = gst_debug_message_get(message);
    std::string target = "gstreamer::";
    target += gst_debug_category_get_name(category);
    emit(from_gst(level), target, text != nullptr ? text : "");
}

}  // namespace

void route_gstreamer_log() {
    gst_debug_remove_log_function(gst_debug_log_default);
    // Removing the callback first keeps a repeated call from registering it twice and doubling
    // every message.
    gst_debug_remove_log_function(forward);
    gst_debug_add_log_function(forward, nullptr, nullptr);
    gst_debug_set_default_threshold(threshold(library_ceiling()));
}

}  // namespace helper::logging

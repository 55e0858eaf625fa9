#include "rtc/log_bridge.h"

#include <mutex>
#include <string>

#include <fmt/format.h>
#include <gst/gst.h>

#include "common/log.h"
#include "rtc/secrets.h"

namespace helper::rtc {
namespace {

logging::Level level_of(GstDebugLevel level) {
    switch (level) {
        case GST_LEVEL_ERROR:
            return logging::Level::Error;
        case GST_LEVEL_WARNING:
        case GST_LEVEL_FIXME:
            return logging::Level::Warn;
        case GST_LEVEL_INFO:
            return logging::Level::Info;
        case GST_LEVEL_DEBUG:
            return logging::Level::Debug;
        // The levels more verbose than DEBUG (LOG, TRACE, MEMDUMP) end up here.
        default:
            return logging::Level::Trace;
    }
}

void gst_log_function(GstDebugCategory* category, GstDebugLevel level, const gchar* /*file*/,
                      const gchar* /*function*/, gint /*line*/, GObject* object,
                      GstDebugMessage* message, gpointer /*user_data*/) {
    const gchar* text = gst_debug_message_get(message);
    if (text == nullptr) {
        return;
    }
    std::string line;
    // GStreamer may log about a GObject that is not a GstObject and so has no such name; the type
    // check must come before the name is read.
    if (object != nullptr && GST_IS_OBJECT(object) && GST_OBJECT_NAME(object) != nullptr) {
        line = fmt::format("<{}> {}", GST_OBJECT_NAME(object), text);
    } else {
        line = text;
    }
    const std::string target = fmt::format("gstreamer::{}", gst_debug_category_get_name(category));
    logging::emit(level_of(level), target, mask_secrets(line));
}

void glib_log_function(const gchar* domain, GLogLevelFlags flags, const gchar* message,
                       gpointer /*user_data*/) {
    logging::Level level = logging::Level::Debug;
    // The flags are a bit mask that can carry extra bits such as the fatal one, so they are tested
    // with & and from the most severe down, not compared for equality.
    if ((flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) != 0) {
        level = logging::Level::Error;
    } else if ((flags & G_LOG_LEVEL_WARNING) != 0) {
        level = logging::Level::Warn;
    } else if ((flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) != 0) {
        level = logging::Level::Info;
    }
    const std::string target = fmt::format("glib::{}", domain != nullptr ? domain : "default");
    logging::emit(level, target, mask_secrets(message != nullptr ? message : ""));
}

// GStreamer's threshold: the most verbose level the program's filter lets through.
GstDebugLevel threshold() {
    const auto ceiling = logging::library_ceiling();
    if (!ceiling) {
        // Without a ceiling GStreamer produces no messages at all, which also saves the cost of
        // formatting them.
        return GST_LEVEL_NONE;
    }
    switch (*ceiling) {
        case logging::Level::Error:
            return GST_LEVEL_ERROR;
        case logging::Level::Warn:
            return GST_LEVEL_WARNING;
        case logging::Level::Info:
            return GST_LEVEL_INFO;
        case logging::Level::Debug:
            return GST_LEVEL_DEBUG;
        case logging::Level::Trace:
            return GST_LEVEL_MEMDUMP;
    }
    return GST_LEVEL_NONE;
}

// Tells this bridge's log function from unmasked ones (which all pass no data).
int bridge_tag = 0;

}  // namespace

void install_log_bridge() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Every other log function (GStreamer's default printer, an unmasked forwarder)
        // goes: none of them masks credentials.
        gst_debug_remove_log_function(gst_debug_log_default);
        gst_debug_remove_log_function_by_data(nullptr);
        gst_debug_add_log_function(&gst_log_function, &bridge_tag, nullptr);
        // The filter's ceiling is read once here; a later change of the filter does not move
        // GStreamer's threshold.
        gst_debug_set_default_threshold(threshold());
        g_log_set_default_handler(&glib_log_function, nullptr);
    });
}

}  // namespace helper::rtc

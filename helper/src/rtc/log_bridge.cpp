/*
 * Routes GStreamer and GLib messages into the program's log with credentials masked.
 * install_log_bridge hooks in the two log functions, which translate the level, build a target
 * name and pass the text through mask_secrets before emitting it. Masking has two stages:
 * registered secrets are replaced wherever they occur, then the user part of TURN URIs is replaced
 * even if nobody registered it. The list of secrets is shared between threads under secrets_mutex,
 * and it must be filled before a secret can turn up outside a TURN URI.
 */
#include "rtc/log_bridge.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <fmt/format.h>
#include <gst/gst.h>

#include "common/log.h"
#include "main/logging_setup.h"
#include "rtc/ice_config.h"

namespace helper::rtc {
namespace {

std::mutex secrets_mutex;
// Callers hold secrets_mutex for as long as they use the returned reference. As a function-local
// static, the list is built on first use.
std::vector<std::string>& secrets() {
    static std::vector<std::string> list;
    return list;
}

void replace_all(std::string& text, std::string_view needle) {
    if (needle.empty()) {
        return;
    }
    // The search resumes behind the three inserted stars. A secret that is itself "*" would
    // otherwise match its own replacement forever.
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 3)) {
        text.replace(at, needle.size(), "***");
    }
}

bool is_lower_alpha(char c) {
    return c >= 'a' && c <= 'z';
}

// Masks what stands between a "turn:"/"turns:" scheme (with or without "//") and the next
// "@" of the same URI.
void mask_turn_userinfo(std::string& text) {
    std::size_t from = 0;
    for (;;) {
        const auto at = text.find("turn", from);
        if (at == std::string::npos) {
            return;
        }
        from = at + 4;
        // A lower-case letter in front means that "turn" ends a longer word, so "return:" is left
        // alone.
        if (at > 0 && is_lower_alpha(text[at - 1])) {
            continue;
        }
        std::size_t p = at + 4;
        if (p < text.size() && text[p] == 's') {
            ++p;
        }
        if (p >= text.size() || text[p] != ':') {
            continue;
        }
        ++p;
        if (text.compare(p, 2, "//") == 0) {
            p += 2;
        }
        // The URI ends at white space or a quote; the user part at its last "@".
        std::size_t end = p;
        while (end < text.size() && text[end] != ' ' && text[end] != '\'' && text[end] != '"' &&
               text[end] != '\n' && text[end] != '\t') {
            ++end;
        }
        const auto uri = std::string_view(text).substr(p, end - p);
        const auto last_at = uri.rfind('@');
        if (last_at == std::string_view::npos) {
            continue;
        }
        text.replace(p, last_at, "***");
        from = p + 3;
    }
}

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

void register_secret(std::string_view secret) {
    if (secret.empty()) {
        return;
    }
    std::lock_guard lock(secrets_mutex);
    auto& list = secrets();
    // A secret made of unreserved characters has two equal forms, and the duplicate check stores
    // it once. The same check makes repeated registration harmless.
    for (std::string form : {std::string(secret), percent_encode(secret)}) {
        if (std::find(list.begin(), list.end(), form) == list.end()) {
            list.push_back(std::move(form));
        }
    }
    // Longest first, so that a secret inside another is not half masked.
    std::sort(list.begin(), list.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

std::string mask_secrets(std::string_view message) {
    std::string text(message);
    {
        std::lock_guard lock(secrets_mutex);
        for (const auto& secret : secrets()) {
            replace_all(text, secret);
        }
    }
    mask_turn_userinfo(text);
    return text;
}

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

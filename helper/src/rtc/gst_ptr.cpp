#include "rtc/gst_ptr.h"

#include <mutex>

#include <fmt/format.h>

#include "rtc/gst_env.h"
#include "rtc/log_bridge.h"

namespace helper::rtc {

Result<void> ensure_gstreamer() {
    static std::once_flag once;
    static std::string failure;
    std::call_once(once, [] {
        prepare_gstreamer_environment();
        GError* raw = nullptr;
        if (gst_init_check(nullptr, nullptr, &raw) == FALSE) {
            GErrorRef error(raw);
            failure = fmt::format("GStreamer could not start: {}",
                                  error ? error->message : "unknown error");
            return;
        }
        install_log_bridge();
    });
    if (!failure.empty()) {
        return fail(failure);
    }
    return {};
}

Result<GstRef<GstElementFactory>> find_factory(const char* name, const char* package) {
    GstElementFactory* factory = gst_element_factory_find(name);
    if (factory == nullptr) {
        return fail(fmt::format("GStreamer element {} is not installed ({})", name, package));
    }
    // The lookup already returned a reference of our own, so the handle adopts it without adding
    // one.
    return GstRef<GstElementFactory>(factory);
}

Result<GstRef<GstElement>> make_element(const char* factory, const char* name,
                                        const char* package) {
    GstElement* element = gst_element_factory_make(factory, name);
    if (element == nullptr) {
        return fail(fmt::format("GStreamer element {} could not be made ({})", factory, package));
    }
    // Sinking makes the floating reference ours; otherwise a bin would take it over and the handle
    // would release the bin's reference.
    return GstRef<GstElement>(static_cast<GstElement*>(gst_object_ref_sink(element)));
}

}  // namespace helper::rtc

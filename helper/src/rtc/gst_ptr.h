#pragma once

// Owning handles for GStreamer and GLib objects, so that every reference the program takes
// is released on every path.

#include <memory>
#include <string>
#include <utility>

#include <gst/gst.h>

#include "common/error.h"

namespace helper::rtc {

namespace detail {
struct ObjectUnref {
    void operator()(gpointer object) const { gst_object_unref(object); }
};
struct CapsUnref {
    void operator()(GstCaps* caps) const { gst_caps_unref(caps); }
};
struct StructureFree {
    void operator()(GstStructure* s) const { gst_structure_free(s); }
};
struct PromiseUnref {
    void operator()(GstPromise* p) const { gst_promise_unref(p); }
};
struct GFree {
    void operator()(gpointer p) const { g_free(p); }
};
struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
}  // namespace detail

template <class T>
using GstRef = std::unique_ptr<T, detail::ObjectUnref>;
using CapsRef = std::unique_ptr<GstCaps, detail::CapsUnref>;
using StructureRef = std::unique_ptr<GstStructure, detail::StructureFree>;
using PromiseRef = std::unique_ptr<GstPromise, detail::PromiseUnref>;
using GCharRef = std::unique_ptr<gchar, detail::GFree>;
using GErrorRef = std::unique_ptr<GError, detail::ErrorFree>;

// Takes a new reference to an object that somebody else owns.
template <class T>
GstRef<T> add_ref(T* object) {
    return GstRef<T>(static_cast<T*>(gst_object_ref(object)));
}

inline std::string take_string(gchar* text) {
    GCharRef owned(text);
    return owned ? std::string(owned.get()) : std::string();
}

// Initialises GStreamer once per process (and the log bridge with it).
Result<void> ensure_gstreamer();

// The named element factory, or an error naming the missing element and its package.
Result<GstRef<GstElementFactory>> find_factory(const char* name, const char* package);

// A new element of the factory (floating reference sunk).
Result<GstRef<GstElement>> make_element(const char* factory, const char* name, const char* package);

}  // namespace helper::rtc

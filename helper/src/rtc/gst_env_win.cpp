#include <windows.h>

#include <glib.h>

#include <string>

#include "rtc/gst_env.h"
#include "rtc/gst_ptr.h"

namespace helper::rtc {
namespace {

// The folder of the running program, in UTF-8; empty if Windows cannot say.
std::string program_folder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return {};
        }
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);  // truncated: try a larger buffer
    }
    const GCharRef utf8(g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(path.c_str()),
                                        static_cast<glong>(path.size()), nullptr, nullptr,
                                        nullptr));
    if (!utf8) {
        return {};
    }
    const GCharRef folder(g_path_get_dirname(utf8.get()));
    return folder.get();
}

void set_unless_present(const char* name, const gchar* value) {
    if (g_getenv(name) == nullptr) {
        g_setenv(name, value, FALSE);
    }
}

}  // namespace

// GStreamer on its own would also scan the user's application data for plugins and write
// its registry under the user's Internet cache: only the program's own plugins are loaded,
// and the registry goes where the program's log goes.
void prepare_gstreamer_environment() {
    if (const std::string folder = program_folder(); !folder.empty()) {
        const GCharRef plugins(g_build_filename(folder.c_str(), "lib", "gstreamer-1.0", nullptr));
        set_unless_present("GST_PLUGIN_SYSTEM_PATH_1_0", plugins.get());
    }
    const GCharRef registry(
        g_build_filename(g_get_tmp_dir(), "tavik-remote-gstreamer-1.0.bin", nullptr));
    set_unless_present("GST_REGISTRY_1_0", registry.get());
}

}  // namespace helper::rtc

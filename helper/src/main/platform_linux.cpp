#include <cstdlib>
#include <thread>

#include "main/platform.h"

namespace helper::platform {

Result<std::filesystem::path> temp_directory() {
    const char* dir = std::getenv("TMPDIR");
    if (dir != nullptr && *dir != '\0') {
        return std::filesystem::path(dir);
    }
    return std::filesystem::path("/tmp");
}

void set_dpi_awareness() {
    // X11 has no per-process DPI awareness; GLFW reads the content scale itself.
}

unsigned processor_count() {
    const unsigned count = std::thread::hardware_concurrency();
    return count == 0 ? 1 : count;
}

}  // namespace helper::platform

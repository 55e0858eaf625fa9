#include "common/log.h"

#include <atomic>
#include <utility>

namespace helper::logging {
namespace {
Destination& destination() {
    static Destination instance;
    return instance;
}

constexpr int OFF = -1;
std::atomic<int> ceiling_level{OFF};
}  // namespace

void set_destination(Destination d) {
    destination() = std::move(d);
}

void emit(Level level, std::string_view target, std::string_view message) {
    if (const auto& d = destination()) {
        d(level, target, message);
    }
}

void set_library_ceiling(std::optional<Level> ceiling) {
    ceiling_level = ceiling ? static_cast<int>(*ceiling) : OFF;
}

std::optional<Level> library_ceiling() {
    const int level = ceiling_level;
    if (level == OFF) {
        return std::nullopt;
    }
    return static_cast<Level>(level);
}

}  // namespace helper::logging

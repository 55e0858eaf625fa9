#include "common/log.h"

#include <utility>

namespace helper::logging {
namespace {
Destination& destination() {
    static Destination instance;
    return instance;
}
}  // namespace

void set_destination(Destination d) { destination() = std::move(d); }

void emit(Level level, std::string_view target, std::string_view message) {
    if (const auto& d = destination()) {
        d(level, target, message);
    }
}

}  // namespace helper::logging

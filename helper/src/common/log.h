#pragma once

// Structured logging: every event has a level, a target (the module it comes from) and a
// message. Emitting never blocks and never fails towards the caller.
//
// Until a destination is installed (start-up installs the file pipeline), events are
// dropped. Tests may install a destination of their own.

#include <functional>
#include <optional>
#include <string_view>

namespace helper::logging {

enum class Level { Trace, Debug, Info, Warn, Error };

// The program's own targets.
inline constexpr std::string_view TARGET_APP = "helper";
inline constexpr std::string_view TARGET_NET = "helper::net";
inline constexpr std::string_view TARGET_CAPTURE = "helper::capture";
inline constexpr std::string_view TARGET_INJECTOR = "helper::injector";

// Receives every emitted event; it filters, formats and queues it.
using Destination = std::function<void(Level, std::string_view target, std::string_view message)>;

// Replaces the process-wide destination (an empty function drops everything).
// Not meant to be called while other threads log.
void set_destination(Destination destination);

void emit(Level level, std::string_view target, std::string_view message);

// The most verbose level the installed destination lets through for any target (nothing:
// logging is off). Libraries with a threshold of their own route their diagnostics no
// further. The pipeline that installs a destination sets it; safe from any thread.
void set_library_ceiling(std::optional<Level> ceiling);
std::optional<Level> library_ceiling();

inline void trace(std::string_view target, std::string_view message) {
    emit(Level::Trace, target, message);
}
inline void debug(std::string_view target, std::string_view message) {
    emit(Level::Debug, target, message);
}
inline void info(std::string_view target, std::string_view message) {
    emit(Level::Info, target, message);
}
inline void warn(std::string_view target, std::string_view message) {
    emit(Level::Warn, target, message);
}
inline void error(std::string_view target, std::string_view message) {
    emit(Level::Error, target, message);
}

}  // namespace helper::logging

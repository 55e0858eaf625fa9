#pragma once

// The log filter: a comma-separated list of directives, "target=level", a bare level or a bare
// target (every level of that target). Among the directives whose target is a prefix of the
// event's target (a bare level matches every target) the longest target decides.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/log.h"

namespace helper::logging {

inline constexpr std::string_view DEFAULT_LOG_FILTER = "helper=info,warn";
inline constexpr const char* LOG_FILTER_VARIABLE = "NORV_LOG";

struct Directive {
    std::string target;          // empty: every target
    std::optional<Level> level;  // nothing: "off"
};

class LogFilter {
  public:
    // Nothing when any piece is not a valid directive. Empty pieces are skipped, so an empty
    // value or one of commas only gives a filter that lets nothing through.
    static std::optional<LogFilter> parse(std::string_view value);

    // The filter for the variable's value: unset or not UTF-8 -> the default; an invalid
    // value -> the default.
    static LogFilter from_variable(const char* value);

    bool allows(Level level, std::string_view target) const;

    // The most verbose level any directive lets through; nothing when none lets anything.
    // Libraries with a global threshold of their own take this as their ceiling.
    std::optional<Level> ceiling() const;

    const std::vector<Directive>& directives() const { return directives_; }

  private:
    std::vector<Directive> directives_;
};

}  // namespace helper::logging

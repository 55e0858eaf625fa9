/*
 * Turns a filter text into a list of directives and decides from it which log events pass. parse()
 * cuts the text at commas and gives up on the first bad piece, in which case from_variable() takes
 * the default filter instead. allows() then searches the list for each event, while ceiling()
 * reduces it to one level. The list keeps the order of the text, because ties go to the later
 * directive, and the comparisons rely on Level rising from Trace to Error.
 */
#include "main/log_filter.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace helper::logging {
namespace {

struct LevelWord {
    std::string_view word;
    std::optional<Level> level;
};

constexpr std::array<LevelWord, 6> LEVEL_WORDS{{
    {"trace", Level::Trace},
    {"debug", Level::Debug},
    {"info", Level::Info},
    {"warn", Level::Warn},
    {"error", Level::Error},
    {"off", std::nullopt},
}};

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // std::tolower is undefined for negative values, which a plain char may hold, hence
               // the casts.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Outer nothing: not a level word; inner nothing: "off".
std::optional<std::optional<Level>> level_word(std::string_view word) {
    for (const auto& entry : LEVEL_WORDS) {
        if (equals_ignoring_case(word, entry.word)) {
            return entry.level;
        }
    }
    return std::nullopt;
}

bool valid_target(std::string_view target) {
    return !target.empty() && std::all_of(target.begin(), target.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return std::isalnum(u) || c == '_' || c == ':' || c == '-' || c == '.';
    });
}

std::string_view trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!s.empty() && blank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && blank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// A bare word is tried as a level first, so "info" alone is never a target, though "info=debug"
// names one. Blanks around '=' are not trimmed: "helper = info" fails because the target would end
// in a blank.
std::optional<Directive> parse_directive(std::string_view piece) {
    // The first '=' splits the piece, so "a=b=info" leaves "b=info" as the level and is refused.
    const auto eq = piece.find('=');
    if (eq == std::string_view::npos) {
        if (auto level = level_word(piece)) {
            return Directive{{}, *level};
        }
        if (valid_target(piece)) {
            return Directive{std::string(piece), Level::Trace};
        }
        return std::nullopt;
    }
    const auto target = piece.substr(0, eq);
    const auto level = level_word(piece.substr(eq + 1));
    if (!valid_target(target) || !level) {
        return std::nullopt;
    }
    return Directive{std::string(target), *level};
}

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t extra = 0;
        char32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The index of the sequence's last byte must lie inside the text: a three-byte lead at
        // index 0 of a two-byte text gives 0 + 2 >= 2 and is refused.
        if (i + extra >= s.size()) {
            return false;
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (cc & 0x3F);
        }
        static constexpr std::array<char32_t, 4> MIN{0, 0x80, 0x800, 0x10000};
        // Refuses overlong forms, surrogates and values past Unicode's end. The bytes C0 80 decode
        // to 0, below the two-byte minimum of 0x80.
        if (cp < MIN[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

}  // namespace

std::optional<LogFilter> LogFilter::parse(std::string_view value) {
    LogFilter filter;
    while (true) {
        const auto comma = value.find(',');
        // Only a truly empty piece is skipped: one of blanks alone is not a directive.
        if (const auto piece = value.substr(0, comma); !piece.empty()) {
            auto directive = parse_directive(trim(piece));
            if (!directive) {
                return std::nullopt;
            }
            filter.directives_.push_back(std::move(*directive));
        }
        // Checked after the piece is handled, so the text behind the last comma counts too.
        if (comma == std::string_view::npos) {
            break;
        }
        value.remove_prefix(comma + 1);
    }
    return filter;
}

LogFilter LogFilter::from_variable(const char* value) {
    if (value != nullptr && valid_utf8(value)) {
        if (auto filter = parse(value)) {
            return std::move(*filter);
        }
    }
    // Dereferenced without a check, so DEFAULT_LOG_FILTER must stay parseable.
    return *parse(DEFAULT_LOG_FILTER);
}

// With "helper=info,warn", an Info event of "helper::x" passes, as "helper" is longer than the
// empty target. The same event of "glfw" matches only the bare level and is refused. Without a
// matching directive, or with "off" as the best one, nothing passes.
bool LogFilter::allows(Level level, std::string_view target) const {
    const Directive* best = nullptr;
    for (const auto& d : directives_) {
        // Later directives override earlier ones for the same target.
        if (target.starts_with(d.target) && (!best || d.target.size() >= best->target.size())) {
            best = &d;
        }
    }
    return best && best->level && level >= *best->level;
}

// "helper=info,warn" gives Info. This is an upper bound over all targets, so allows() must still
// judge each event.
std::optional<Level> LogFilter::ceiling() const {
    std::optional<Level> most;
    for (const auto& d : directives_) {
        if (d.level && (!most || *d.level < *most)) {
            most = d.level;
        }
    }
    return most;
}

}  // namespace helper::logging

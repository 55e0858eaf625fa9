#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "protocol/messages.h"
#include "protocol/records.h"

namespace protocol {

// Maximum nesting of arrays and objects in one server text, the outermost value included.
inline constexpr std::size_t MAX_NESTING = 127;

struct Member;

// One strictly parsed JSON value. Unlike Json, an object keeps every member in arrival order,
// repeated keys included, so that the record readers can reject a known key given twice.
// A number is an unsigned integer, a negative signed integer or a double ("-0" is a double).
struct Value {
    using Items = std::vector<Value>;
    using Members = std::vector<Member>;
    std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, Items,
                 Members>
        data;

    bool is_null() const { return std::holds_alternative<std::nullptr_t>(data); }
    const bool* boolean() const { return std::get_if<bool>(&data); }
    const std::string* string() const { return std::get_if<std::string>(&data); }
    const Items* array() const { return std::get_if<Items>(&data); }
    const Members* object() const { return std::get_if<Members>(&data); }
    // Any JSON number, converted to the nearest double.
    std::optional<double> number() const;
};

struct Member {
    std::string key;
    Value value;
};

// Reads exactly one JSON value (RFC 8259, no byte-order mark, nesting at most MAX_NESTING),
// with only JSON white space before and after it.
std::expected<Value, ReadError> parse_json(std::string_view text);

// The value as a Json tree: of a key given twice in one object the last value stays.
Json to_json(const Value& value);

// Readers of the records nested in server messages; each takes the already parsed value.
std::expected<InputEvent, ReadError> read_input_event(const Value& value);
std::expected<Button, ReadError> read_button(const Value& value);
std::expected<SessionError, ReadError> read_session_error(const Value& value);
std::expected<std::vector<IceServer>, ReadError> read_ice_servers(const Value& value);
std::expected<Role, ReadError> read_role(const Value& value);

}  // namespace protocol

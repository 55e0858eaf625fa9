#pragma once

// Shared machinery of the record readers: field lookup in object and array form, tags by
// name or index, plain-name values and the scalar field rules.

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/reading.h"

namespace protocol::detail {

struct FieldSpec {
    std::string_view name;
    bool optional = false;  // absent or null gives none; may be left off the end of an array
};

struct VariantSpec {
    std::string_view name;
    std::span<const FieldSpec> fields;
};

struct TaggedSpec {
    std::string_view record;   // for error messages
    std::string_view tag_key;  // "type", "kind", "code"
    std::span<const VariantSpec> variants;
    bool by_index = false;  // a non-negative integer index may stand for the name
};

// The chosen variant and its field values in declaration order (null pointer: left out).
struct TaggedFields {
    std::size_t variant = 0;
    std::vector<const Value*> fields;
};

std::string_view json_type(const Value& value);
ReadError wrong_type(std::string_view expected, const Value& found, std::string_view where);

// Field values of a record in object form, in declaration order. Keys other than the fields
// (and the tag key, when given) are ignored; a field given twice or a required one left out
// is an error.
std::expected<std::vector<const Value*>, ReadError> object_fields(const Value::Members& members,
                                                                  std::string_view tag_key,
                                                                  std::span<const FieldSpec> fields,
                                                                  std::string_view record);

// Field values of a record in array form; only optional fields at the end may be left off.
std::expected<std::vector<const Value*>, ReadError> array_fields(std::span<const Value> elements,
                                                                 std::span<const FieldSpec> fields,
                                                                 std::string_view record);

// A tagged record in object form (tag key anywhere, exactly once) or array form (tag first,
// then exactly as many elements as the variant has fields).
std::expected<TaggedFields, ReadError> read_tagged(const Value& value, const TaggedSpec& shape);

// A name as a JSON text, or an object whose single key is the name and whose value is null
// or an empty object. Returns the index of the name in names.
std::expected<std::size_t, ReadError> read_plain_name(const Value& value,
                                                      std::span<const std::string_view> names,
                                                      std::string_view record);

std::expected<bool, ReadError> read_bool(const Value& value, std::string_view where);
std::expected<double, ReadError> read_double(const Value& value, std::string_view where);
std::expected<std::string, ReadError> read_text(const Value& value, std::string_view where);

}  // namespace protocol::detail

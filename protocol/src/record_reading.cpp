/*
 * Turns nodes of a parsed JSON tree into field pointers, variant positions or scalar values,
 * guided by the spec tables the caller passes in. read_tagged picks the variant from the tag and
 * hands the rest to object_fields or array_fields; records without a tag can call those two
 * directly. Both give one slot per FieldSpec in table order, so callers address fields by
 * position. The slots point into the caller's tree, which must outlive them. A failure comes back
 * as a ReadError naming the record or field, and the first one found ends the read.
 */
#include "record_reading.h"

#include <fmt/format.h>

namespace protocol::detail {

namespace {

// Three names give "a", "b" or "c", two give "a" or "b". Testing i == 0 first keeps a single name
// free of a separator, and an empty list gives an empty string.
template <typename Names, typename Name>
std::string quoted_list(const Names& names, Name name_of) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        out += i == 0 ? "" : (i + 1 == names.size() ? " or " : ", ");
        out += fmt::format("\"{}\"", name_of(names[i]));
    }
    return out;
}

std::string quoted_list(std::span<const std::string_view> names) {
    return quoted_list(names, [](std::string_view name) { return name; });
}

std::string quoted_list(std::span<const VariantSpec> variants) {
    return quoted_list(variants, [](const VariantSpec& variant) { return variant.name; });
}

}  // namespace

// The active alternative's index in Value's variant selects the name, so the table must follow the
// order of the alternatives. Slots 2 and 3 are both integers and share one wording. Adding an
// alternative without extending the table would read past its end.
std::string_view json_type(const Value& value) {
    static constexpr std::string_view NAMES[] = {"null",       "a boolean", "an integer",
                                                 "an integer", "a number",  "a text",
                                                 "an array",   "an object"};
    return NAMES[value.data.index()];
}

// Only builds the error; callers wrap it in std::unexpected themselves. A null in place of a
// support code reads: expected a text for "code", found null.
ReadError wrong_type(std::string_view expected, const Value& found, std::string_view where) {
    return ReadError{fmt::format("expected {} for {}, found {}", expected, where, json_type(found)),
                     ReadErrorKind::WrongType};
}

// Files each value under the position of its field, so key order in the object does not matter: y
// before x still gives x in slot 0. The whole object is walked before the check for missing
// fields, so a duplicate is reported ahead of a missing one.
std::expected<std::vector<const Value*>, ReadError> object_fields(const Value::Members& members,
                                                                  std::string_view tag_key,
                                                                  std::span<const FieldSpec> fields,
                                                                  std::string_view record) {
    std::vector<const Value*> found(fields.size(), nullptr);
    for (const auto& member : members) {
        // An empty tag_key turns this skip off for untagged records. A field named like the tag
        // key would never be filled, so the two names must differ.
        if (!tag_key.empty() && member.key == tag_key) {
            continue;
        }
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (member.key != fields[i].name) {
                continue;
            }
            // The slot doubles as the mark for a field already seen. A JSON null fills it too,
            // since the pointer leads to the null node.
            if (found[i] != nullptr) {
                return std::unexpected(
                    ReadError{fmt::format("duplicate field \"{}\" in {}", fields[i].name, record),
                              ReadErrorKind::DuplicateField});
            }
            found[i] = &member.value;
        }
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // Only absence is tested; a required field holding null passes here and is left to the
        // reader of its value.
        if (found[i] == nullptr && !fields[i].optional) {
            return std::unexpected(
                ReadError{fmt::format("missing field \"{}\" in {}", fields[i].name, record),
                          ReadErrorKind::MissingField});
        }
    }
    return found;
}

std::expected<std::vector<const Value*>, ReadError> array_fields(std::span<const Value> elements,
                                                                 std::span<const FieldSpec> fields,
                                                                 std::string_view record) {
    // This is one past the last required field, not a count of required ones. Elements are matched
    // by position alone, so an optional field in front of a required one must be present. For
    // required, optional, optional it ends at 1, and arrays of 1 to 3 elements pass.
    std::size_t required = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!fields[i].optional) {
            required = i + 1;
        }
    }
    if (elements.size() < required || elements.size() > fields.size()) {
        const std::string expected = required == fields.size()
                                         ? fmt::format("{}", required)
                                         : fmt::format("{} to {}", required, fields.size());
        return std::unexpected(
            ReadError{fmt::format("expected {} field values in the array of {}, found {}", expected,
                                  record, elements.size()),
                      ReadErrorKind::WrongLength});
    }
    // Slots beyond the end of the array stay null, the same mark object_fields leaves for an
    // absent optional field.
    std::vector<const Value*> found(fields.size(), nullptr);
    for (std::size_t i = 0; i < elements.size(); ++i) {
        found[i] = &elements[i];
    }
    return found;
}

// The tag is resolved first because the variant decides which fields to expect. Both forms end in
// the same TaggedFields, so callers need not know which one arrived.
std::expected<TaggedFields, ReadError> read_tagged(const Value& value, const TaggedSpec& shape) {
    const auto choose = [&](const Value& tag) -> std::expected<std::size_t, ReadError> {
        if (const auto* name = tag.string()) {
            for (std::size_t i = 0; i < shape.variants.size(); ++i) {
                if (*name == shape.variants[i].name) {
                    return i;
                }
            }
            return std::unexpected(
                ReadError{fmt::format("unknown {} \"{}\", expected {}", shape.record, *name,
                                      quoted_list(shape.variants)),
                          ReadErrorKind::UnknownVariant});
        }
        // Only the uint64_t alternative counts as an index, so a negative or fractional number
        // falls through to the type error below, as does an integer when by_index is off.
        if (const auto* index = std::get_if<std::uint64_t>(&tag.data); index && shape.by_index) {
            // With six variants, 5 is accepted and 6 gives "expected 0 to 5". The comparison comes
            // before the cast, so a huge index cannot shrink into range. An indexed table needs at
            // least one variant, or size() - 1 in the message would wrap.
            if (*index < shape.variants.size()) {
                return static_cast<std::size_t>(*index);
            }
            return std::unexpected(
                ReadError{fmt::format("{} index {} out of range, expected 0 to {}", shape.record,
                                      *index, shape.variants.size() - 1),
                          ReadErrorKind::UnknownVariant});
        }
        return std::unexpected(
            wrong_type(shape.by_index ? "a name or a non-negative integer index" : "a name", tag,
                       fmt::format("the tag \"{}\" of {}", shape.tag_key, shape.record)));
    };

    if (const auto* members = value.object()) {
        // The tag may come after the fields it governs, so finding it takes a pass of its own. The
        // scan does not stop at the first match, in order to catch a second tag; an invalid first
        // tag is reported before that.
        std::optional<std::size_t> variant;
        for (const auto& member : *members) {
            if (member.key != shape.tag_key) {
                continue;
            }
            if (variant) {
                return std::unexpected(ReadError{
                    fmt::format("duplicate field \"{}\" in {}", shape.tag_key, shape.record),
                    ReadErrorKind::DuplicateField});
            }
            auto chosen = choose(member.value);
            if (!chosen) {
                return std::unexpected(std::move(chosen.error()));
            }
            variant = *chosen;
        }
        if (!variant) {
            return std::unexpected(
                ReadError{fmt::format("missing field \"{}\" in {}", shape.tag_key, shape.record),
                          ReadErrorKind::MissingField});
        }
        const auto& chosen = shape.variants[*variant];
        // Passing the variant's name makes the error specific, such as: missing field "dy" in
        // scroll.
        auto fields = object_fields(*members, shape.tag_key, chosen.fields, chosen.name);
        if (!fields) {
            return std::unexpected(std::move(fields.error()));
        }
        return TaggedFields{*variant, std::move(*fields)};
    }
    if (const auto* items = value.array()) {
        if (items->empty()) {
            return std::unexpected(
                ReadError{fmt::format("missing field \"{}\": the array of {} is empty",
                                      shape.tag_key, shape.record),
                          ReadErrorKind::MissingField});
        }
        auto chosen = choose(items->front());
        if (!chosen) {
            return std::unexpected(std::move(chosen.error()));
        }
        const auto& variant = shape.variants[*chosen];
        const auto rest = std::span<const Value>(*items).subspan(1);
        // Stricter than array_fields: optional fields count too, so a tagged array cannot drop its
        // tail. The message includes the tag, so a variant with two fields asks for 3 elements. An
        // array holding just the tag fits a variant without fields.
        if (rest.size() != variant.fields.size()) {
            return std::unexpected(
                ReadError{fmt::format("expected an array of {} elements for {}, found {}",
                                      variant.fields.size() + 1, variant.name, items->size()),
                          ReadErrorKind::WrongLength});
        }
        auto fields = array_fields(rest, variant.fields, variant.name);
        if (!fields) {
            return std::unexpected(std::move(fields.error()));
        }
        return TaggedFields{*chosen, std::move(*fields)};
    }
    return std::unexpected(wrong_type("an object or an array", value, shape.record));
}

// "left", {"left": null} and {"left": {}} all give the same position.
std::expected<std::size_t, ReadError> read_plain_name(const Value& value,
                                                      std::span<const std::string_view> names,
                                                      std::string_view record) {
    const auto match = [&](const std::string& name) -> std::expected<std::size_t, ReadError> {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (name == names[i]) {
                return i;
            }
        }
        return std::unexpected(ReadError{
            fmt::format("unknown {} \"{}\", expected {}", record, name, quoted_list(names)),
            ReadErrorKind::UnknownVariant});
    };
    if (const auto* name = value.string()) {
        return match(*name);
    }
    if (const auto* members = value.object()) {
        if (members->size() != 1) {
            return std::unexpected(ReadError{
                fmt::format("expected an object with exactly one key for {}, found {} keys", record,
                            members->size()),
                ReadErrorKind::WrongType});
        }
        const auto& only = members->front();
        const auto* inner = only.value.object();
        // The value is checked before the key, so {"nosuch": 1} is reported as a wrong type and
        // not as an unknown name. inner is null for non-objects and must be tested before empty()
        // is called.
        if (!only.value.is_null() && !(inner && inner->empty())) {
            return std::unexpected(wrong_type("null or an empty object", only.value,
                                              fmt::format("the value under {}", record)));
        }
        return match(only.key);
    }
    return std::unexpected(wrong_type("a name", value, record));
}

std::expected<bool, ReadError> read_bool(const Value& value, std::string_view where) {
    if (const auto* b = value.boolean()) {
        return *b;
    }
    return std::unexpected(wrong_type("true or false", value, where));
}

std::expected<double, ReadError> read_double(const Value& value, std::string_view where) {
    if (auto number = value.number()) {
        return *number;
    }
    return std::unexpected(wrong_type("a number", value, where));
}

// Returns a copy, so the result does not depend on the tree. An empty text is accepted.
std::expected<std::string, ReadError> read_text(const Value& value, std::string_view where) {
    if (const auto* text = value.string()) {
        return *text;
    }
    return std::unexpected(wrong_type("a text", value, where));
}

}  // namespace protocol::detail

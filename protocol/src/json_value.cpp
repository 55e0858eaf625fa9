#include <fmt/format.h>

#include "protocol/reading.h"

namespace protocol {

std::optional<double> Value::number() const {
    if (const auto* u = std::get_if<std::uint64_t>(&data)) {
        return static_cast<double>(*u);
    }
    if (const auto* i = std::get_if<std::int64_t>(&data)) {
        return static_cast<double>(*i);
    }
    if (const auto* d = std::get_if<double>(&data)) {
        return *d;
    }
    return std::nullopt;
}

namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// Builds a Value from the SAX events of nlohmann's strict parser. The parser already enforces
// the RFC 8259 grammar, UTF-8 in strings, paired surrogates, unescaped control characters,
// the number grammar and double overflow; this adds the nesting budget, keeps repeated keys
// and tells trailing characters from other syntax errors.
class TreeBuilder {
  public:
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    bool null() { return put(Value{nullptr}); }
    bool boolean(bool b) { return put(Value{b}); }
    // nlohmann hands every number with a minus sign here; "-0" stays a double so that only
    // truly negative numbers are signed integers and unsigned ones never carry a sign.
    bool number_integer(std::int64_t v) { return v == 0 ? put(Value{-0.0}) : put(Value{v}); }
    bool number_unsigned(std::uint64_t v) { return put(Value{v}); }
    bool number_float(double v, const string_t& /*text*/) { return put(Value{v}); }
    bool string(string_t& s) { return put(Value{std::move(s)}); }
    bool binary(binary_t& /*bytes*/) {
        return fail(ReadErrorKind::Syntax, "binary values are not JSON");
    }
    bool start_object(std::size_t /*size*/) { return open(Value{Value::Members{}}); }
    bool key(string_t& k) {
        key_ = std::move(k);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t /*size*/) { return open(Value{Value::Items{}}); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t position, const std::string& /*token*/,
                     const nlohmann::detail::exception& ex) {
        if (error_) {
            return false;  // the first error stands
        }
        std::string_view what = ex.what();
        // nlohmann prefixes "[json.exception.parse_error.101] "; the rest says what it expected.
        if (auto end = what.find("] "); end != std::string_view::npos) {
            what.remove_prefix(end + 2);
        }
        if (complete_) {
            return fail(ReadErrorKind::TrailingCharacters,
                        fmt::format("expected only white space after the value, found more "
                                    "at byte {}",
                                    position == 0 ? 0 : position - 1));
        }
        ReadErrorKind kind = ReadErrorKind::Syntax;
        if (ex.id == 406) {
            kind = ReadErrorKind::NumberOutOfRange;
        } else if (what.find("unexpected end of input") != std::string_view::npos ||
                   what.find("missing closing quote") != std::string_view::npos) {
            kind = ReadErrorKind::EndOfText;
        }
        return fail(kind, std::string(what));
    }

    std::expected<Value, ReadError> finish(bool parsed) && {
        if (error_) {
            return std::unexpected(std::move(*error_));
        }
        if (!parsed || !complete_) {
            return std::unexpected(ReadError{"expected a JSON value", ReadErrorKind::EndOfText});
        }
        return std::move(root_);
    }

  private:
    bool fail(ReadErrorKind kind, std::string message) {
        if (!error_) {
            error_ = ReadError{std::move(message), kind};
        }
        return false;
    }

    // Places a finished value into the innermost open container, or makes it the root.
    Value* place(Value&& value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Value& parent = *open_.back();
        if (auto* items = std::get_if<Value::Items>(&parent.data)) {
            return &items->emplace_back(std::move(value));
        }
        auto& members = std::get<Value::Members>(parent.data);
        return &members.emplace_back(Member{std::move(key_), std::move(value)}).value;
    }

    bool put(Value&& value) {
        place(std::move(value));
        if (open_.empty()) {
            complete_ = true;
        }
        return true;
    }

    bool open(Value&& container) {
        if (open_.size() >= MAX_NESTING) {
            return fail(ReadErrorKind::NestingTooDeep,
                        fmt::format("arrays and objects may nest at most {} deep", MAX_NESTING));
        }
        // Only the innermost open container ever grows, so the pointers below it stay valid.
        open_.push_back(place(std::move(container)));
        return true;
    }

    bool close() {
        open_.pop_back();
        if (open_.empty()) {
            complete_ = true;
        }
        return true;
    }

    Value root_;
    std::vector<Value*> open_;
    std::string key_;
    bool complete_ = false;
    std::optional<ReadError> error_;
};

}  // namespace

std::expected<Value, ReadError> parse_json(std::string_view text) {
    // nlohmann skips a leading byte-order mark; a server text must not carry one.
    if (text.starts_with(BYTE_ORDER_MARK)) {
        return std::unexpected(
            ReadError{"expected a JSON value, found a byte-order mark", ReadErrorKind::Syntax});
    }
    // nlohmann's lexer takes a NUL byte for the end of the input. A NUL can stand nowhere in
    // JSON text (inside a string it would be an unescaped control character), so the text up
    // to it is read alone and whatever follows is what stops the reading.
    const auto nul = text.find('\0');
    TreeBuilder builder;
    const auto head = text.substr(0, nul);
    const bool parsed = Json::sax_parse(head.begin(), head.end(), &builder,
                                        Json::input_format_t::json, /*strict=*/true,
                                        /*ignore_comments=*/false);
    auto value = std::move(builder).finish(parsed);
    if (nul == std::string_view::npos) {
        return value;
    }
    if (value) {
        return std::unexpected(ReadError{
            fmt::format("expected only white space after the value, found a NUL byte at byte {}",
                        nul),
            ReadErrorKind::TrailingCharacters});
    }
    if (value.error().kind == ReadErrorKind::EndOfText) {
        return std::unexpected(ReadError{
            fmt::format("syntax error at byte {}: a NUL byte cannot stand in JSON text", nul),
            ReadErrorKind::Syntax});
    }
    return value;
}

Json to_json(const Value& value) {
    struct Convert {
        Json operator()(std::nullptr_t) const { return Json(nullptr); }
        Json operator()(bool b) const { return Json(b); }
        Json operator()(std::uint64_t u) const { return Json(u); }
        Json operator()(std::int64_t i) const { return Json(i); }
        Json operator()(double d) const { return Json(d); }
        Json operator()(const std::string& s) const { return Json(s); }
        Json operator()(const Value::Items& items) const {
            Json out = Json::array();
            for (const auto& item : items) {
                out.push_back(to_json(item));
            }
            return out;
        }
        Json operator()(const Value::Members& members) const {
            Json out = Json::object();
            for (const auto& member : members) {
                out[member.key] = to_json(member.value);  // a later duplicate replaces
            }
            return out;
        }
    };
    return std::visit(Convert{}, value.data);
}

}  // namespace protocol

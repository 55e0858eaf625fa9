/*
 * Turns client messages and JSON trees into compact text, appending everything to one string.
 * write_client_message picks an overload by message type, where an ObjectWriter opens the object
 * with its tag and closes it when its scope ends. Nested events go through write_event and signal
 * payloads through write_value, which calls itself for arrays and objects. Strings and keys pass
 * through write_text, so faulty UTF-8 is replaced there and not reported. Member order has two
 * sources: the order of the calls for messages and events, the sorted keys for trees.
 */
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "protocol/messages.h"

// The writer is hand-made because the server sees exact bytes: nlohmann's dump throws on
// invalid UTF-8 and differs from these rules in small ways, so it is not used here.

namespace protocol {

namespace {

constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at the start of bytes, or 0 when it is not one.
// When 0, *faulty is set to the length of the maximal ill-formed prefix to replace.
std::size_t utf8_sequence(std::string_view bytes, std::size_t* faulty) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    // Read without a size check, so bytes must not be empty; write_text calls only while a byte is
    // left.
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0x80) {
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        // 0xC0 and 0xC1 match no branch and end up as faulty, since they could only begin overlong
        // forms of ASCII.
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong forms
        high = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
    } else {
        *faulty = 1;
        return 0;
    }
    // Only the second byte has the narrowed range; later ones take 0x80 to 0xBF. The size test
    // comes first, so a sequence cut off by the end of the text is faulty and not read past. For
    // E2 82 41 the check fails at i = 2: the two bytes E2 82 become one replacement and 41 is read
    // afresh as "A". For ED A0 80 it fails at i = 1, and each of the three bytes is replaced by
    // itself.
    for (std::size_t i = 1; i < length; ++i) {
        const bool in_range = i < bytes.size() && byte(i) >= (i == 1 ? low : 0x80) &&
                              byte(i) <= (i == 1 ? high : 0xBF);
        if (!in_range) {
            *faulty = i;
            return 0;
        }
    }
    return length;
}

void write_text(std::string& out, std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            std::size_t faulty = 0;
            const std::size_t length = utf8_sequence(text.substr(i), &faulty);
            if (length == 0) {
                out.append(REPLACEMENT_CHARACTER);
                // faulty is at least 1 whenever the length is 0, so the loop always moves on.
                i += faulty;
            } else {
                out.append(text.substr(i, length));
                i += length;
            }
            continue;
        }
        switch (c) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\b':
                out.append("\\b");
                break;
            case '\t':
                out.append("\\t");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\f':
                out.append("\\f");
                break;
            case '\r':
                out.append("\\r");
                break;
            default:
                if (c < 0x20) {
                    out.append("\\u00");
                    out.push_back(HEX[c >> 4]);
                    out.push_back(HEX[c & 0xF]);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
        ++i;
    }
    out.push_back('"');
}

void write_double(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out.append("null");
        return;
    }
    // The longest shortest-form double, such as -2.2250738585072014e-308, takes 24 characters, so
    // 32 leave room.
    std::array<char, 32> buffer{};
    // Without a format, to_chars gives the shortest text that reads back as the same double.
    const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    std::string_view text(buffer.data(), ec == std::errc{} ? end - buffer.data() : 0);
    const auto exponent = text.find('e');
    if (text.find('.') != std::string_view::npos) {
        out.append(text);
    } else if (exponent == std::string_view::npos) {
        out.append(text);
        out.append(".0");  // a whole value still reads as a double: 1.0, not 1
    } else {
        // The ".0" has to go before the exponent to stay valid JSON: 1e+30 becomes 1.0e+30. A text
        // such as 1.5e+30 already has its point and was taken by the first branch.
        out.append(text.substr(0, exponent));
        out.append(".0");
        out.append(text.substr(exponent));
    }
}

template <typename Integer>
void write_integer(std::string& out, Integer value) {
    // The longest 64-bit values, -9223372036854775808 and 18446744073709551615, take 20
    // characters.
    std::array<char, 24> buffer{};
    const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    out.append(buffer.data(), ec == std::errc{} ? end : buffer.data());
}

// Recurses once per nesting level, so the depth of the tree sets the stack use; there is no limit
// here.
void write_value(std::string& out, const Json& value) {
    switch (value.type()) {
        case Json::value_t::boolean:
            out.append(value.get<bool>() ? "true" : "false");
            return;
        case Json::value_t::number_integer:
            write_integer(out, value.get<std::int64_t>());
            return;
        // Kept apart from the signed case because values above 9223372036854775807 do not fit
        // std::int64_t.
        case Json::value_t::number_unsigned:
            write_integer(out, value.get<std::uint64_t>());
            return;
        case Json::value_t::number_float:
            write_double(out, value.get<double>());
            return;
        case Json::value_t::string:
            write_text(out, value.get_ref<const std::string&>());
            return;
        case Json::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& item : value) {
                if (!first) {
                    out.push_back(',');
                }
                first = false;
                write_value(out, item);
            }
            out.push_back(']');
            return;
        }
        case Json::value_t::object: {
            // std::map<std::string, ...> orders keys as unsigned bytes, the order on the wire.
            out.push_back('{');
            bool first = true;
            // Going through object_t yields key and value pairs; a range loop over the Json
            // itself, as in the array case, yields values alone.
            for (const auto& [key, item] : value.get_ref<const Json::object_t&>()) {
                if (!first) {
                    out.push_back(',');
                }
                first = false;
                write_text(out, key);
                out.push_back(':');
                write_value(out, item);
            }
            out.push_back('}');
            return;
        }
        case Json::value_t::binary: {
            // Not a JSON type; written as the list of its bytes so that writing never fails.
            out.push_back('[');
            bool first = true;
            for (const auto byte : value.get_binary()) {
                if (!first) {
                    out.push_back(',');
                }
                first = false;
                write_integer(out, static_cast<unsigned>(byte));
            }
            out.push_back(']');
            return;
        }
        case Json::value_t::null:
        case Json::value_t::discarded:
            out.append("null");
            return;
    }
    // Each named type has returned by now; this covers a type value outside the enumeration.
    out.append("null");
}

// Writes "{" and the tag member; fields follow with member(), then close with "}".
class ObjectWriter {
  public:
    // The tag is written without a comma, so member() can put one before each later field without
    // tracking which is first.
    ObjectWriter(std::string& out, std::string_view tag_key, std::string_view tag) : out_(out) {
        out_.push_back('{');
        write_text(out_, tag_key);
        out_.push_back(':');
        write_text(out_, tag);
    }
    // A copy would append a second "}" to the same string when destroyed.
    ObjectWriter(const ObjectWriter&) = delete;
    ObjectWriter& operator=(const ObjectWriter&) = delete;
    ~ObjectWriter() { out_.push_back('}'); }

    // Writes the comma, key and colon, then hands back the output string. The caller must append
    // exactly one value before the next member() call or the end of the scope.
    std::string& member(std::string_view key) {
        out_.push_back(',');
        write_text(out_, key);
        out_.push_back(':');
        return out_;
    }
    void text(std::string_view key, std::string_view value) { write_text(member(key), value); }
    void boolean(std::string_view key, bool value) { member(key).append(value ? "true" : "false"); }
    void number(std::string_view key, double value) { write_double(member(key), value); }

  private:
    std::string& out_;
};

void write_event(std::string& out, const InputEvent& event) {
    // Lives until write_event returns, so the closing "}" follows the fields that the visitor
    // adds.
    ObjectWriter object(out, "kind", wire_name(event));
    std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, input::MouseMove>) {
                object.number("x", e.x);
                object.number("y", e.y);
            } else if constexpr (std::is_same_v<E, input::Scroll>) {
                object.number("dx", e.dx);
                object.number("dy", e.dy);
            } else if constexpr (std::is_same_v<E, input::MouseDown> ||
                                 std::is_same_v<E, input::MouseUp>) {
                object.text("button", wire_name(e.button));
            } else if constexpr (std::is_same_v<E, input::KeyDown> ||
                                 std::is_same_v<E, input::KeyUp>) {
                object.text("code", e.code);
            } else {
                // Takes Text and SetClipboard, and also a new event type with a text member; a new
                // type without one fails to compile here.
                object.text("text", e.text);
            }
        },
        event);
}

// One overload per ClientMessage alternative; std::visit does not compile if an alternative has
// none. The order of the calls in each overload is the order of the members on the wire.
struct MessageWriter {
    std::string& out;

    void operator()(const client::Host& m) const {
        ObjectWriter object(out, "type", "host");
        object.text("role", wire_name(m.role));
        object.text("password", m.password);
    }
    void operator()(const client::Join& m) const {
        ObjectWriter object(out, "type", "join");
        object.text("code", m.code.text());
        object.text("role", wire_name(m.role));
        object.boolean("controllable", m.controllable);
    }
    // A granted consent comes out as {"type":"consent","granted":true}.
    void operator()(const client::Consent& m) const {
        ObjectWriter object(out, "type", "consent");
        object.boolean("granted", m.granted);
    }
    void operator()(const client::Signal& m) const {
        ObjectWriter object(out, "type", "signal");
        write_value(object.member("payload"), m.payload);
    }
    void operator()(const client::Input& m) const {
        ObjectWriter object(out, "type", "input");
        // The event's own ObjectWriter is destroyed inside write_event, so the inner "}" is
        // written before the outer one.
        write_event(object.member("event"), m.event);
    }
    void operator()(const client::Diag& m) const {
        ObjectWriter object(out, "type", "diag");
        object.text("msg", m.msg);
    }
    // The object needs no fields: its constructor and destructor together write {"type":"leave"}.
    void operator()(const client::Leave&) const { ObjectWriter object(out, "type", "leave"); }
};

}  // namespace

std::string write_json(const Json& value) {
    std::string out;
    write_value(out, value);
    return out;
}

std::string write_client_message(const ClientMessage& message) {
    std::string out;
    // The visitor holds a reference to out, and each ObjectWriter is gone when the visit ends, so
    // the text is complete before it is returned.
    std::visit(MessageWriter{out}, message);
    return out;
}

}  // namespace protocol

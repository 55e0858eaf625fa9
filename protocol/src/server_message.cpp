/*
 * Parses the text of a server message into a ServerMessage and holds the readers for the types
 * nested in it. Data goes from parse_json through read_tagged, which picks the entry of
 * SERVER_VARIANTS, to read_server_variant, which converts the fields by position and calls the
 * nested readers. Table order decides the case numbers, the enum casts and the indexes accepted on
 * the wire, so tables and switches have to change together. An error at any depth is passed up and
 * ends the parse.
 */
#include <array>

#include <fmt/format.h>

#include "protocol/reading.h"
#include "record_reading.h"

namespace protocol {

using detail::FieldSpec;
using detail::TaggedSpec;
using detail::VariantSpec;

namespace {

// Lets a function return the error of a result with another value type, since
// std::unexpected<ReadError> converts to either std::expected. Call it only after testing that the
// result failed: error() on a result holding a value is undefined. The error is moved out, so the
// failed result is of no use afterwards.
template <typename T>
std::unexpected<ReadError> pass_on(std::expected<T, ReadError>& failed) {
    return std::unexpected(std::move(failed.error()));
}

// --- input events -------------------------------------------------------------------------

constexpr FieldSpec XY[] = {{"x"}, {"y"}};
constexpr FieldSpec BUTTON[] = {{"button"}};
constexpr FieldSpec DXDY[] = {{"dx"}, {"dy"}};
constexpr FieldSpec CODE[] = {{"code"}};
constexpr FieldSpec TEXT[] = {{"text"}};

// The position is both the index accepted in place of the name and the case number in
// read_input_event. {"kind": 3, "dx": 0, "dy": 1} is a scroll, and so is ["scroll", 0, 1].
// Inserting an entry in the middle would renumber those after it.
constexpr VariantSpec INPUT_VARIANTS[] = {
    {"mouse_move", XY}, {"mouse_down", BUTTON}, {"mouse_up", BUTTON}, {"scroll", DXDY},
    {"key_down", CODE}, {"key_up", CODE},       {"text", TEXT},       {"set_clipboard", TEXT},
};
constexpr TaggedSpec INPUT_EVENT{"input event", "kind", INPUT_VARIANTS, /*by_index=*/true};

// Positions in this table and the next are cast straight to Button and Role, so their order has to
// follow the enumerators.
constexpr std::string_view BUTTON_NAMES[] = {"left", "right", "middle"};
constexpr std::string_view ROLE_NAMES[] = {"agent", "console", "helper"};

// --- session errors -----------------------------------------------------------------------

constexpr VariantSpec SESSION_ERROR_VARIANTS[] = {
    {"no_such_code", {}},     {"already_paired", {}}, {"out_of_order", {}},
    {"consent_required", {}}, {"unavailable", {}},    {"unauthorized", {}},
};
// No variant here has fields, so {"code": "unavailable"}, {"code": 4} and ["unavailable"] mean the
// same. A bare text is refused, because read_tagged takes only an object or an array.
constexpr TaggedSpec SESSION_ERROR{"session error", "code", SESSION_ERROR_VARIANTS,
                                   /*by_index=*/true};

// --- ICE servers --------------------------------------------------------------------------

constexpr FieldSpec ICE_SERVER_FIELDS[] = {
    {"urls"}, {"username", /*optional=*/true}, {"credential", /*optional=*/true}};

// A null pointer (key absent or array cut short) and a JSON null both give no value, while an
// empty text is kept as a value. The pointer test must come first, since the second test
// dereferences it.
std::expected<std::optional<std::string>, ReadError> read_optional_text(const Value* value,
                                                                        std::string_view where) {
    if (value == nullptr || value->is_null()) {
        return std::nullopt;
    }
    auto text = detail::read_text(*value, where);
    if (!text) {
        return pass_on(text);
    }
    return std::move(*text);
}

// There is no tag, so the field readers are called directly, with an empty tag key for the object
// form. In array form the order is urls, username, credential, and a one-element array holds the
// list of URLs alone.
std::expected<IceServer, ReadError> read_ice_server(const Value& value) {
    std::expected<std::vector<const Value*>, ReadError> fields;
    if (const auto* members = value.object()) {
        fields = detail::object_fields(*members, {}, ICE_SERVER_FIELDS, "ICE server");
    } else if (const auto* items = value.array()) {
        fields = detail::array_fields(*items, ICE_SERVER_FIELDS, "ICE server");
    } else {
        return std::unexpected(detail::wrong_type("an object or an array", value, "ICE server"));
    }
    if (!fields) {
        return pass_on(fields);
    }
    IceServer server;
    // Slot 0 needs no null test: "urls" is required, and both field readers fail when a required
    // field is left out.
    const auto* urls = (*fields)[0]->array();
    if (urls == nullptr) {
        return std::unexpected(detail::wrong_type("an array of texts", *(*fields)[0], "\"urls\""));
    }
    // An empty list passes and gives a server without URLs; a single element that is not a text
    // fails the whole server.
    for (const auto& url : *urls) {
        auto text = detail::read_text(url, "an element of \"urls\"");
        if (!text) {
            return pass_on(text);
        }
        server.urls.push_back(std::move(*text));
    }
    // Slots 1 and 2 may be null, so they are passed on as pointers. The two values are not checked
    // against each other: a username without a credential is accepted.
    auto username = read_optional_text((*fields)[1], "\"username\"");
    if (!username) {
        return pass_on(username);
    }
    auto credential = read_optional_text((*fields)[2], "\"credential\"");
    if (!credential) {
        return pass_on(credential);
    }
    server.username = std::move(*username);
    server.credential = std::move(*credential);
    return server;
}

// --- server messages ----------------------------------------------------------------------

constexpr FieldSpec HOSTED_FIELDS[] = {{"code"}};
constexpr FieldSpec PEERED_FIELDS[] = {{"peer"}, {"polite"}};
constexpr FieldSpec ICE_SERVERS_FIELDS[] = {{"servers"}};
constexpr FieldSpec CONSENT_RESULT_FIELDS[] = {{"granted"}};
constexpr FieldSpec HELPER_READY_FIELDS[] = {{"ready"}};
constexpr FieldSpec SIGNAL_FIELDS[] = {{"payload"}};
constexpr FieldSpec INPUT_FIELDS[] = {{"event"}};
constexpr FieldSpec ERROR_FIELDS[] = {{"error"}};

// Positions are the case numbers of read_server_variant: 0 is hosted, 7 peer_left, 8 error.
constexpr VariantSpec SERVER_VARIANTS[] = {
    {"hosted", HOSTED_FIELDS},
    {"peered", PEERED_FIELDS},
    {"ice_servers", ICE_SERVERS_FIELDS},
    {"consent_result", CONSENT_RESULT_FIELDS},
    {"helper_ready", HELPER_READY_FIELDS},
    {"signal", SIGNAL_FIELDS},
    {"input", INPUT_FIELDS},
    {"peer_left", {}},
    {"error", ERROR_FIELDS},
};
// Catches a message type added on one side only. It compares counts, not order, so swapped entries
// would still compile and send fields to the wrong case.
static_assert(std::size(SERVER_VARIANTS) == std::variant_size_v<ServerMessage>);
// With by_index off, {"type": 7} is refused as a wrong type, although the nested input events and
// session errors do accept numbers.
constexpr TaggedSpec SERVER_MESSAGE{"server message", "type", SERVER_VARIANTS,
                                    /*by_index=*/false};

// variant and f must come from the same read_tagged call, which gives f one slot per field of that
// variant. No field in SERVER_VARIANTS is optional, so the slots read here are not null; an
// optional one would need a test first.
std::expected<ServerMessage, ReadError> read_server_variant(std::size_t variant,
                                                            const std::vector<const Value*>& f) {
    switch (variant) {
        case 0: {
            const auto* code = f[0]->string();
            if (code == nullptr) {
                return std::unexpected(detail::wrong_type("a text", *f[0], "\"code\""));
            }
            // Separators are dropped in parsing, so "123-456" and "123456" give the same code. A
            // failure carries the display text and a kind of its own, which lets callers tell a
            // malformed code from a malformed message.
            auto parsed = support_code_from_string(*code);
            if (!parsed) {
                return std::unexpected(
                    ReadError{display(parsed.error()), ReadErrorKind::SupportCode});
            }
            return server::Hosted{*parsed};
        }
        case 1: {
            auto peer = read_role(*f[0]);
            if (!peer) {
                return pass_on(peer);
            }
            auto polite = detail::read_bool(*f[1], "\"polite\"");
            if (!polite) {
                return pass_on(polite);
            }
            return server::Peered{*peer, *polite};
        }
        case 2: {
            auto servers = read_ice_servers(*f[0]);
            if (!servers) {
                return pass_on(servers);
            }
            return server::IceServers{std::move(*servers)};
        }
        case 3: {
            auto granted = detail::read_bool(*f[0], "\"granted\"");
            if (!granted) {
                return pass_on(granted);
            }
            return server::ConsentResult{*granted};
        }
        case 4: {
            auto ready = detail::read_bool(*f[0], "\"ready\"");
            if (!ready) {
                return pass_on(ready);
            }
            return server::HelperReady{*ready};
        }
        case 5:
            // The payload is handed on without a check of its shape, so even a JSON null gets
            // through at this point.
            return server::Signal{to_json(*f[0])};
        case 6: {
            auto event = read_input_event(*f[0]);
            if (!event) {
                return pass_on(event);
            }
            return server::Input{std::move(*event)};
        }
        case 7:
            return server::PeerLeft{};
        // Takes index 8, "error", and anything above it. A new message type needs its own case
        // before this one, or its first field would be read as a session error.
        default: {
            auto error = read_session_error(*f[0]);
            if (!error) {
                return pass_on(error);
            }
            return server::Error{*error};
        }
    }
}

}  // namespace

// Kinds with the same field shape share a case: 0 and 3 take two numbers, 1 and 2 a button, 4 to 7
// a text. Each group reads its fields once and then branches on the variant to choose the result
// type.
std::expected<InputEvent, ReadError> read_input_event(const Value& value) {
    auto tagged = detail::read_tagged(value, INPUT_EVENT);
    if (!tagged) {
        return pass_on(tagged);
    }
    const auto& f = tagged->fields;
    const auto name = INPUT_VARIANTS[tagged->variant].name;
    // Produces wording such as "dx" of scroll. The returned string is a temporary, which is enough
    // because the scalar readers use the view only during the call.
    const auto where = [&](std::size_t i) {
        return fmt::format("\"{}\" of {}", INPUT_VARIANTS[tagged->variant].fields[i].name, name);
    };
    const auto two_numbers = [&]() -> std::expected<std::array<double, 2>, ReadError> {
        auto first = detail::read_double(*f[0], where(0));
        if (!first) {
            return pass_on(first);
        }
        auto second = detail::read_double(*f[1], where(1));
        if (!second) {
            return pass_on(second);
        }
        return std::array{*first, *second};
    };
    switch (tagged->variant) {
        case 0:
        case 3: {
            auto xy = two_numbers();
            if (!xy) {
                return pass_on(xy);
            }
            if (tagged->variant == 0) {
                return input::MouseMove{(*xy)[0], (*xy)[1]};
            }
            return input::Scroll{(*xy)[0], (*xy)[1]};
        }
        case 1:
        case 2: {
            auto button = read_button(*f[0]);
            if (!button) {
                return pass_on(button);
            }
            if (tagged->variant == 1) {
                return input::MouseDown{*button};
            }
            return input::MouseUp{*button};
        }
        // The text is not checked further, so an empty or unknown key code passes. The inner
        // default is index 7, set_clipboard.
        default: {
            auto text = detail::read_text(*f[0], where(0));
            if (!text) {
                return pass_on(text);
            }
            switch (tagged->variant) {
                case 4:
                    return input::KeyDown{std::move(*text)};
                case 5:
                    return input::KeyUp{std::move(*text)};
                case 6:
                    return input::Text{std::move(*text)};
                default:
                    return input::SetClipboard{std::move(*text)};
            }
        }
    }
}

std::expected<Button, ReadError> read_button(const Value& value) {
    auto index = detail::read_plain_name(value, BUTTON_NAMES, "button");
    if (!index) {
        return pass_on(index);
    }
    return static_cast<Button>(*index);
}

std::expected<Role, ReadError> read_role(const Value& value) {
    auto index = detail::read_plain_name(value, ROLE_NAMES, "role");
    if (!index) {
        return pass_on(index);
    }
    return static_cast<Role>(*index);
}

std::expected<SessionError, ReadError> read_session_error(const Value& value) {
    auto tagged = detail::read_tagged(value, SESSION_ERROR);
    if (!tagged) {
        return pass_on(tagged);
    }
    // Only the position matters; the field list of a session error is empty.
    return static_cast<SessionError>(tagged->variant);
}

// One bad entry fails the whole list instead of being skipped. An empty array gives an empty list.
std::expected<std::vector<IceServer>, ReadError> read_ice_servers(const Value& value) {
    const auto* items = value.array();
    if (items == nullptr) {
        return std::unexpected(detail::wrong_type("an array", value, "\"servers\""));
    }
    std::vector<IceServer> servers;
    servers.reserve(items->size());
    for (const auto& item : *items) {
        auto server = read_ice_server(item);
        if (!server) {
            return pass_on(server);
        }
        servers.push_back(std::move(*server));
    }
    return servers;
}

std::expected<ServerMessage, ReadError> parse_server_message(std::string_view text) {
    auto value = parse_json(text);
    if (!value) {
        return pass_on(value);
    }
    // The field pointers lead into *value, so the tree has to stay alive until read_server_variant
    // has built the message. Passing a temporary tree here would leave them dangling.
    auto tagged = detail::read_tagged(*value, SERVER_MESSAGE);
    if (!tagged) {
        return pass_on(tagged);
    }
    return read_server_variant(tagged->variant, tagged->fields);
}

}  // namespace protocol

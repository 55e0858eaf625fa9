#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "protocol/records.h"
#include "protocol/support_code.h"

namespace protocol {

// JSON tree of signal payloads: objects keep their members sorted by key (byte order),
// numbers are unsigned, negative signed or double.
using Json = nlohmann::json;

// Messages from the signalling server, tagged by "type".
namespace server {
struct Hosted {
    SupportCode code;
    friend bool operator==(const Hosted&, const Hosted&) = default;
};
struct Peered {
    Role peer = Role::Agent;
    bool polite = false;
    friend bool operator==(const Peered&, const Peered&) = default;
};
struct IceServers {
    std::vector<IceServer> servers;
    friend bool operator==(const IceServers&, const IceServers&) = default;
};
struct ConsentResult {
    bool granted = false;
    friend bool operator==(const ConsentResult&, const ConsentResult&) = default;
};
struct HelperReady {
    bool ready = false;
    friend bool operator==(const HelperReady&, const HelperReady&) = default;
};
struct Signal {
    Json payload;
    friend bool operator==(const Signal&, const Signal&) = default;
};
struct Input {
    InputEvent event;
    friend bool operator==(const Input&, const Input&) = default;
};
struct PeerLeft {
    friend bool operator==(const PeerLeft&, const PeerLeft&) = default;
};
struct Error {
    SessionError error = SessionError::NoSuchCode;
    friend bool operator==(const Error&, const Error&) = default;
};
}  // namespace server

using ServerMessage = std::variant<server::Hosted, server::Peered, server::IceServers,
                                   server::ConsentResult, server::HelperReady, server::Signal,
                                   server::Input, server::PeerLeft, server::Error>;

// The kinds of read failure; the message says what was expected where reading stopped.
enum class ReadErrorKind : std::uint8_t {
    EndOfText,
    Syntax,
    NumberOutOfRange,
    NestingTooDeep,
    TrailingCharacters,
    WrongType,
    UnknownVariant,
    MissingField,
    DuplicateField,
    WrongLength,
    SupportCode,
};

// Why a server text could not be read. Nothing shows it to a person.
struct ReadError {
    std::string message;
    ReadErrorKind kind = ReadErrorKind::Syntax;
};

// Reads the text of one WebSocket text frame under the strict reading rules.
std::expected<ServerMessage, ReadError> parse_server_message(std::string_view text);

// Messages to the signalling server, tagged by "type".
namespace client {
struct Host {
    Role role = Role::Agent;
    std::string password;
};
struct Join {
    SupportCode code;
    Role role = Role::Agent;
    bool controllable = true;
};
struct Consent {
    bool granted = true;
};
struct Signal {
    Json payload;
};
struct Input {
    InputEvent event;
};
struct Diag {
    std::string msg;
};
struct Leave {};
}  // namespace client

using ClientMessage = std::variant<client::Host, client::Join, client::Consent, client::Signal,
                                   client::Input, client::Diag, client::Leave>;

// Compact JSON text of one client message (exact bytes: member order, escaping, numbers).
std::string write_client_message(const ClientMessage& message);

// Compact JSON text of one value by the same rules: members in ascending byte order of their
// keys, only '"', '\\' and bytes below 0x20 escaped, doubles in their shortest form that
// reads back the same (a whole value with ".0"), NaN and the infinities as null. Text that is
// not valid UTF-8 has each faulty sequence replaced by U+FFFD.
std::string write_json(const Json& value);

}  // namespace protocol

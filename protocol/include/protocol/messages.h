#pragma once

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
};
struct Peered {
    Role peer = Role::Agent;
    bool polite = false;
};
struct IceServers {
    std::vector<IceServer> servers;
};
struct ConsentResult {
    bool granted = false;
};
struct HelperReady {
    bool ready = false;
};
struct Signal {
    Json payload;
};
struct Input {
    InputEvent event;
};
struct PeerLeft {};
struct Error {
    SessionError error = SessionError::NoSuchCode;
};
}  // namespace server

using ServerMessage =
    std::variant<server::Hosted, server::Peered, server::IceServers, server::ConsentResult,
                 server::HelperReady, server::Signal, server::Input, server::PeerLeft,
                 server::Error>;

// Why a server text could not be read. Nothing shows it to a person.
struct ReadError {
    std::string message;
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

}  // namespace protocol

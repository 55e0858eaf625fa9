// libFuzzer entry for the server message reader. Besides crashes and sanitizer reports it
// traps when the reader and the writer disagree with each other.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "protocol/messages.h"
#include "protocol/reading.h"
#include "protocol/signal_payload.h"

namespace {

void require(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace protocol;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const auto value = parse_json(text);
    const auto message = parse_server_message(text);
    // A message is only ever read from a well-formed JSON text.
    require(value.has_value() || !message.has_value());
    require(message.has_value() || !message.error().message.empty());

    if (value) {
        // Whatever the writer makes of a parsed tree, the strict reader takes back unchanged.
        const Json tree = to_json(*value);
        const auto again = parse_json(write_json(tree));
        require(again.has_value());
        require(to_json(*again) == tree);
    } else if (value.error().kind == ReadErrorKind::Syntax ||
               value.error().kind == ReadErrorKind::EndOfText) {
        // Not merely too deep: nlohmann's own checker must reject it too, unless the text holds
        // what that checker lets through (a byte-order mark, a NUL byte).
        const bool lenient_only =
            text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos;
        require(lenient_only || !Json::accept(text));
    }

    if (message) {
        if (const auto* input = std::get_if<server::Input>(&*message)) {
            // The client form of an event has the shape of the server's "input" message.
            const auto back =
                parse_server_message(write_client_message(client::Input{input->event}));
            require(back.has_value() && std::get<server::Input>(*back).event == input->event);
        }
        if (const auto* signal = std::get_if<server::Signal>(&*message)) {
            const auto read = read_signal_payload(signal->payload);
            if (const auto* candidate = std::get_if<received::Candidate>(&read)) {
                require(!candidate->candidate.empty());
            }
        }
    }
    return 0;
}

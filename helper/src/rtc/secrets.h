#pragma once

// TURN credentials and the texts that carry them: the masking every message of the WebRTC
// stack and every ICE URL the program logs goes through, and the percent-encoding that puts
// credentials into the stack's URIs (and gives the masking their encoded forms).

#include <span>
#include <string>
#include <string_view>

namespace helper::rtc {

// Remembers secrets (TURN user names and credentials): from now on each is masked in every
// message of the stack, raw and percent-encoded. Texts shorter than four bytes are not looked
// for in free text (they would mask unrelated words); the URLs that carry them are masked by
// their user part. Register a whole list in one call: each call copies the known set once.
void register_secrets(std::span<const std::string> secrets);
void register_secret(std::string_view secret);

// The message with the user part of every URL ("scheme://user:pw@host", and "turn:user:pw@host"
// in any letter case) masked first, then every registered secret, each replaced by "***".
std::string mask_secrets(std::string_view message);

// RFC 3986's unreserved characters: letters, digits, "-", ".", "_" and "~".
bool is_unreserved(unsigned char c);

// Percent-encodes everything but the unreserved characters.
std::string percent_encode(std::string_view text);

}  // namespace helper::rtc

/*
 * Builds the JSON payloads for offers and candidates and classifies received ones. Reading reports
 * no errors: a payload with "sdp" becomes an Answer or AnswerSdpMissing, one with a non-empty
 * candidate text a Candidate, and the rest Nothing. Lookups go through member and text_member, so
 * a value of the wrong type counts as absent.
 */
#include "protocol/signal_payload.h"

namespace protocol {

// The key "sdp" is nested twice: {"sdp": {"sdp": "...", "type": "offer"}}.
Json offer_payload(std::string sdp) {
    Json description = Json::object();
    description["sdp"] = std::move(sdp);
    description["type"] = "offer";
    Json payload = Json::object();
    payload["sdp"] = std::move(description);
    return payload;
}

Json candidate_payload(std::string candidate, std::optional<std::string> sdp_mid,
                       std::optional<std::uint16_t> sdp_mline_index) {
    Json inner = Json::object();
    inner["candidate"] = std::move(candidate);
    // Both keys are written even without a value, as JSON null, which read_signal_payload treats
    // like an absent key.
    inner["sdpMid"] = sdp_mid ? Json(std::move(*sdp_mid)) : Json(nullptr);
    inner["sdpMLineIndex"] = sdp_mline_index ? Json(*sdp_mline_index) : Json(nullptr);
    Json payload = Json::object();
    payload["candidate"] = std::move(inner);
    return payload;
}

namespace {

// A non-object and a missing key both give null, but a key holding JSON null gives a pointer to
// that node. The pointer leads into object and must not outlive it.
const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

const std::string* text_member(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// Only a non-negative integer without sign, fraction or exponent counts; the reader holds
// those as unsigned. A signed node that is not negative can only come from code that built
// the tree by hand and means the same number.
std::optional<std::uint16_t> media_line_index(const Json* value) {
    if (value == nullptr) {
        return std::nullopt;
    }
    // Tested first because is_number_integer is true for unsigned nodes too. The mask keeps the
    // low 16 bits, so 65537 gives 1.
    if (value->is_number_unsigned()) {
        return static_cast<std::uint16_t>(value->get<std::uint64_t>() & 0xFFFF);
    }
    if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
        return static_cast<std::uint16_t>(value->get<std::int64_t>() & 0xFFFF);
    }
    return std::nullopt;
}

}  // namespace

ReceivedSignal read_signal_payload(const Json& payload) {
    // The presence of "sdp" decides: {"sdp": null} is AnswerSdpMissing, and a candidate beside it
    // is ignored.
    if (const Json* description = member(payload, "sdp")) {
        if (const std::string* sdp = text_member(*description, "sdp")) {
            return received::Answer{*sdp};
        }
        return received::AnswerSdpMissing{};
    }
    const Json* candidate = member(payload, "candidate");
    if (candidate == nullptr) {
        return received::Nothing{};
    }
    const std::string* text = text_member(*candidate, "candidate");
    if (text == nullptr || text->empty()) {
        return received::Nothing{};
    }
    received::Candidate result{*text, std::nullopt, std::nullopt};
    if (const std::string* mid = text_member(*candidate, "sdpMid")) {
        result.sdp_mid = *mid;
    }
    result.sdp_mline_index = media_line_index(member(*candidate, "sdpMLineIndex"));
    return result;
}

}  // namespace protocol

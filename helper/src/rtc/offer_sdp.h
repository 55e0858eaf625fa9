#pragma once

// The offer's media description: the codec table, the track's identity, and the rewriting of
// the stack's offer text into that form.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace helper::rtc {

struct OfferCodec {
    int payload_type;
    std::string_view name;  // rtpmap encoding name
    std::string_view fmtp;  // empty: no fmtp line
    bool video_feedback;    // goog-remb, ccm fir, nack, nack pli (all but ulpfec)
};

// The video codecs of the offer, in the order of the m-line.
inline constexpr std::array<OfferCodec, 11> OFFER_CODECS{{
    {96, "VP8", "", true},
    {98, "VP9", "profile-id=0", true},
    {100, "VP9", "profile-id=1", true},
    {102, "H264", "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42001f", true},
    {127, "H264", "level-asymmetry-allowed=1;packetization-mode=0;profile-level-id=42001f", true},
    {125, "H264", "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f", true},
    {108, "H264", "level-asymmetry-allowed=1;packetization-mode=0;profile-level-id=42e01f", true},
    {123, "H264", "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=640032", true},
    {41, "AV1", "profile-id=0", true},
    {126, "H265", "", true},
    {116, "ulpfec", "", false},
}};

inline constexpr int CLOCK_RATE = 90000;
// The track's codec: H.264 constrained baseline 3.1, packetization-mode 1.
inline constexpr int TRACK_PAYLOAD_TYPE = 125;
inline constexpr std::string_view TRACK_FMTP =
    "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f";
inline constexpr std::string_view STREAM_ID = "screen";
inline constexpr std::string_view TRACK_ID = "video";
inline constexpr std::string_view TWCC_URI =
    "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";

// The rtcp-fb values of one codec, in the order the offer lists them.
std::vector<std::string_view> offer_feedback(const OfferCodec& codec);

// Rewrites the stack's offer so that its one video section lists every codec of
// OFFER_CODECS in order (rtpmap, fmtp, rtcp-fb), the transport-wide-cc extension, the
// direction sendrecv and the track as "screen"/"video". Every other line stays as the stack
// wrote it. Fails when the text does not hold exactly one video section.
Result<std::string> complete_offer_sdp(std::string_view stack_sdp);

// The payload type under which the answer accepts the track's codec (H.264,
// packetization-mode 1, profile 42e0), or an error when it accepts none.
Result<int> answer_track_payload_type(std::string_view answer_sdp);

// The non-empty pieces of `text` between separators.
std::vector<std::string_view> split_words(std::string_view text, char sep);

}  // namespace helper::rtc

#include "rtc/rtcp_reader.h"

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "rtc/rtcp_packet.h"

namespace helper::rtc {
namespace {

constexpr std::uint8_t PT_PAYLOAD_SPECIFIC_FEEDBACK = 206;
constexpr std::uint8_t FMT_PLI = 1;
constexpr std::uint8_t FMT_FIR = 4;

}  // namespace

std::vector<RtcpKind> classify_rtcp(std::span<const std::uint8_t> datagram) {
    std::vector<RtcpKind> kinds;
    for (const RtcpPacket& packet : rtcp_packets(datagram)) {
        const bool feedback = packet.payload_type() == PT_PAYLOAD_SPECIFIC_FEEDBACK;
        // PLI carries the sender and media SSRCs; FIR adds at least one FCI entry.
        const bool pli = feedback && packet.count() == FMT_PLI && packet.length_words() >= 2;
        const bool fir = feedback && packet.count() == FMT_FIR && packet.length_words() >= 4;
        kinds.push_back(pli || fir ? RtcpKind::KeyframeRequest : RtcpKind::Other);
    }
    return kinds;
}

boost::asio::awaitable<void> rtcp_reader_task(RtcpReceiver rtcp, KeyframeFlag keyframe,
                                              DiagSender diag) {
    std::uint64_t requests = 0;
    for (;;) {
        std::optional<RtcpDatagram> datagram = co_await rtcp.recv();
        if (!datagram) {
            break;
        }
        for (const RtcpKind kind : classify_rtcp(*datagram)) {
            if (kind != RtcpKind::KeyframeRequest) {
                continue;
            }
            keyframe->set();
            ++requests;
            if (requests == 1 || requests % 20 == 0) {
                send_diag(diag, fmt::format("키프레임 재요청 {}회째 — 키프레임 발급", requests));
            }
        }
    }
}

}  // namespace helper::rtc

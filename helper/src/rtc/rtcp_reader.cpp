#include "rtc/rtcp_reader.h"

#include <optional>
#include <utility>

#include <fmt/format.h>

namespace helper::rtc {
namespace {

constexpr std::uint8_t PT_PAYLOAD_SPECIFIC_FEEDBACK = 206;
constexpr std::uint8_t FMT_PLI = 1;
constexpr std::uint8_t FMT_FIR = 4;

}  // namespace

std::vector<RtcpKind> classify_rtcp(std::span<const std::uint8_t> datagram) {
    std::vector<RtcpKind> kinds;
    std::size_t offset = 0;
    while (offset + 4 <= datagram.size()) {
        const std::uint8_t first = datagram[offset];
        if ((first >> 6) != 2) {
            break;
        }
        const std::uint8_t count = first & 0x1f;
        const std::uint8_t type = datagram[offset + 1];
        const std::size_t words =
            (static_cast<std::size_t>(datagram[offset + 2]) << 8) | datagram[offset + 3];
        const std::size_t size = (words + 1) * 4;
        if (offset + size > datagram.size()) {
            break;
        }
        // PLI carries the sender and media SSRCs; FIR adds at least one FCI entry.
        const bool pli = type == PT_PAYLOAD_SPECIFIC_FEEDBACK && count == FMT_PLI && words >= 2;
        const bool fir = type == PT_PAYLOAD_SPECIFIC_FEEDBACK && count == FMT_FIR && words >= 4;
        kinds.push_back(pli || fir ? RtcpKind::KeyframeRequest : RtcpKind::Other);
        offset += size;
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
            keyframe->store(true);
            ++requests;
            if (requests == 1 || requests % 20 == 0) {
                send_diag(diag, fmt::format("키프레임 재요청 {}회째 — 키프레임 발급", requests));
            }
        }
    }
}

}  // namespace helper::rtc

#include "rtc/rtcp_packet.h"

namespace helper::rtc {

std::vector<RtcpPacket> rtcp_packets(std::span<const std::uint8_t> datagram) {
    constexpr std::size_t HEADER = 4;
    std::vector<RtcpPacket> packets;
    std::size_t offset = 0;
    while (offset + HEADER <= datagram.size()) {
        if ((datagram[offset] >> 6) != 2) {
            break;
        }
        const std::size_t words =
            (static_cast<std::size_t>(datagram[offset + 2]) << 8) | datagram[offset + 3];
        const std::size_t size = (words + 1) * 4;
        if (size > datagram.size() - offset) {
            break;
        }
        packets.emplace_back(datagram.subspan(offset, size));
        offset += size;
    }
    return packets;
}

}  // namespace helper::rtc

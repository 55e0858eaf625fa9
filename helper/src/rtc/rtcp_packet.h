#pragma once

// The packets of a compound RTCP datagram (RFC 3550 6.1): one walk over the common headers
// that every reader of the agent's RTCP shares.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace helper::rtc {

// A view of one RTCP packet, its header included; it points into the datagram walked.
class RtcpPacket {
  public:
    explicit RtcpPacket(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    // The five bits after version and padding: the report count, or a feedback message's FMT.
    std::uint8_t count() const { return bytes_[0] & 0x1f; }
    std::uint8_t payload_type() const { return bytes_[1]; }
    // The header's length field: the packet's size in 32-bit words, less one.
    std::size_t length_words() const { return read16(2); }
    std::size_t length_in_bytes() const { return bytes_.size(); }

    // Big-endian fields at a byte offset from the start of the header; the caller keeps them
    // inside length_in_bytes().
    std::uint16_t read16(std::size_t at) const {
        return static_cast<std::uint16_t>((bytes_[at] << 8) | bytes_[at + 1]);
    }
    std::uint32_t read32(std::size_t at) const {
        return (std::uint32_t{bytes_[at]} << 24) | (std::uint32_t{bytes_[at + 1]} << 16) |
               (std::uint32_t{bytes_[at + 2]} << 8) | std::uint32_t{bytes_[at + 3]};
    }

  private:
    std::span<const std::uint8_t> bytes_;
};

// The packets in order. The walk stops at the first header that is not valid RTCP: fewer than
// four bytes left, a version other than 2, or a length past the end of the datagram.
std::vector<RtcpPacket> rtcp_packets(std::span<const std::uint8_t> datagram);

}  // namespace helper::rtc

#pragma once

// Answers the agent's generic NACKs: keeps the last RTP packets the payloader sent and
// resends the ones asked for, unchanged, through a second source in front of webrtcbin.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include <gst/gst.h>

#include "common/sequence_checker.h"
#include "rtc/gst_ptr.h"

namespace helper::rtc {

struct BufferUnref {
    void operator()(GstBuffer* buffer) const { gst_buffer_unref(buffer); }
};
using BufferRef = std::unique_ptr<GstBuffer, BufferUnref>;

// One lost packet the receiver asks for.
struct NackRequest {
    std::uint32_t media_ssrc = 0;
    std::uint16_t sequence = 0;
    bool operator==(const NackRequest&) const = default;
};

// Every packet the generic NACKs (RTPFB, FMT 1) of one compound datagram ask for, in the
// order of their FCI entries (PID first, then the BLP bits from the lowest). Walking stops
// at the first packet whose header is not valid RTCP.
std::vector<NackRequest> parse_generic_nacks(std::span<const std::uint8_t> datagram);

// The last `CAPACITY` RTP packets sent, by sequence number. Written by the payloader's
// streaming thread, read by the RTCP thread.
class SentPackets {
  public:
    static constexpr std::size_t CAPACITY = 1024;

    // Keeps a reference to the packet (nothing writes to a shared buffer: GStreamer copies
    // it first). Returns false for what is not an RTP packet.
    bool remember(GstBuffer* packet);
    // A new reference to the packet with this sequence number, if it is still held.
    BufferRef find(std::uint16_t sequence) const;

  private:
    struct Slot {
        std::uint16_t sequence = 0;
        BufferRef packet;
    };
    mutable std::mutex mutex_;
    std::array<Slot, CAPACITY> slots_;
    SequenceChecker writer_;
    SequenceChecker reader_;
};

// Records what the payloader's source pad sends into `history` (which must outlive the pad).
void record_sent_packets(GstPad* payloader_src, SentPackets* history);

// Counts of one responder.
struct NackCounts {
    std::uint64_t requested = 0;
    std::uint64_t resent = 0;
};

// Resends, on `source` (a live appsrc linked next to the payloader), every packet of
// `ssrc` that `datagram` asks for and `history` still holds.
NackCounts answer_nacks(std::span<const std::uint8_t> datagram, std::uint32_t ssrc,
                        const SentPackets& history, GstElement* source);

}  // namespace helper::rtc

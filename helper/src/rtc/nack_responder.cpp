#include "rtc/nack_responder.h"

#include <utility>

#include <gst/app/gstappsrc.h>
#include <gst/rtp/gstrtpbuffer.h>

#include "rtc/rtcp_packet.h"

namespace helper::rtc {
namespace {

constexpr std::uint8_t PT_TRANSPORT_FEEDBACK = 205;
constexpr std::uint8_t FMT_GENERIC_NACK = 1;

// Runs on the thread that pushes through the pad. A push may carry one buffer or a whole list, so
// both forms are recorded, and returning OK lets the data flow on.
GstPadProbeReturn on_sent(GstPad* /*pad*/, GstPadProbeInfo* info, gpointer data) {
    auto* history = static_cast<SentPackets*>(data);
    if ((GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) != 0) {
        history->remember(GST_PAD_PROBE_INFO_BUFFER(info));
    } else if ((GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) != 0) {
        GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
        const guint n = gst_buffer_list_length(list);
        for (guint i = 0; i < n; ++i) {
            history->remember(gst_buffer_list_get(list, i));
        }
    }
    return GST_PAD_PROBE_OK;
}

}  // namespace

std::vector<NackRequest> parse_generic_nacks(std::span<const std::uint8_t> datagram) {
    std::vector<NackRequest> requests;
    for (const RtcpPacket& packet : rtcp_packets(datagram)) {
        // Header, sender SSRC, media SSRC, then one 32-bit FCI entry (PID, BLP) per word.
        if (packet.payload_type() != PT_TRANSPORT_FEEDBACK || packet.count() != FMT_GENERIC_NACK ||
            packet.length_words() < 3) {
            continue;
        }
        const std::uint32_t media_ssrc = packet.read32(8);
        for (std::size_t fci = 12; fci + 4 <= packet.length_in_bytes(); fci += 4) {
            const std::uint16_t pid = packet.read16(fci);
            const std::uint16_t blp = packet.read16(fci + 2);
            requests.push_back({media_ssrc, pid});
            for (unsigned bit = 0; bit < 16; ++bit) {
                if ((blp & (1u << bit)) != 0) {
                    requests.push_back({media_ssrc, static_cast<std::uint16_t>(pid + bit + 1)});
                }
            }
        }
    }
    return requests;
}

bool SentPackets::remember(GstBuffer* packet) {
    NORV_DCHECK_ON_SEQUENCE(writer_);
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (gst_rtp_buffer_map(packet, GST_MAP_READ, &rtp) == FALSE) {
        return false;
    }
    const std::uint16_t sequence = gst_rtp_buffer_get_seq(&rtp);
    gst_rtp_buffer_unmap(&rtp);
    BufferRef held(gst_buffer_ref(packet));
    const std::lock_guard lock(mutex_);
    Slot& slot = slots_[sequence % CAPACITY];
    slot.sequence = sequence;
    // The old packet is released after the lock is let go.
    std::swap(slot.packet, held);
    return true;
}

BufferRef SentPackets::find(std::uint16_t sequence) const {
    NORV_DCHECK_ON_SEQUENCE(reader_);
    const std::lock_guard lock(mutex_);
    const Slot& slot = slots_[sequence % CAPACITY];
    if (!slot.packet || slot.sequence != sequence) {
        return nullptr;
    }
    return BufferRef(gst_buffer_ref(slot.packet.get()));
}

void record_sent_packets(GstPad* payloader_src, SentPackets* history) {
    gst_pad_add_probe(
        payloader_src,
        static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
        &on_sent, history, nullptr);
}

NackCounts answer_nacks(std::span<const std::uint8_t> datagram, std::uint32_t ssrc,
                        const SentPackets& history, GstElement* source) {
    NackCounts counts;
    for (const NackRequest& request : parse_generic_nacks(datagram)) {
        if (request.media_ssrc != ssrc) {
            continue;
        }
        // Requests that the ring can no longer serve count here too, so requested minus resent
        // gives the unanswered ones. A number asked for twice is counted and resent twice.
        ++counts.requested;
        BufferRef packet = history.find(request.sequence);
        if (!packet) {
            continue;
        }
        // The source takes the reference; its own thread pushes it downstream.
        if (gst_app_src_push_buffer(GST_APP_SRC(source), packet.release()) == GST_FLOW_OK) {
            ++counts.resent;
        }
    }
    return counts;
}

}  // namespace helper::rtc

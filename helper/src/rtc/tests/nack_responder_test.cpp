#include "rtc/nack_responder.h"

#include <cstdint>
#include <vector>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <gtest/gtest.h>

namespace helper::rtc {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t MEDIA = 0x0a0b0c0d;

// Generic NACK from sender SSRC 1 about `media` with the given (PID, BLP) entries.
Bytes nack(std::uint32_t media, std::vector<std::pair<std::uint16_t, std::uint16_t>> fci) {
    const auto words = static_cast<std::uint8_t>(2 + fci.size());
    Bytes b = {0x81, 205, 0, words, 0, 0, 0, 1};
    for (int shift = 24; shift >= 0; shift -= 8) {
        b.push_back(static_cast<std::uint8_t>(media >> shift));
    }
    for (const auto& [pid, blp] : fci) {
        b.insert(b.end(), {static_cast<std::uint8_t>(pid >> 8), static_cast<std::uint8_t>(pid),
                           static_cast<std::uint8_t>(blp >> 8), static_cast<std::uint8_t>(blp)});
    }
    return b;
}

Bytes receiver_report() {
    Bytes b = {0x81, 201, 0, 7};
    b.resize(32, 0x11);
    return b;
}

Bytes pli() {
    return {0x81, 206, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2};
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

std::vector<std::uint16_t> sequences(const std::vector<NackRequest>& requests) {
    std::vector<std::uint16_t> out;
    for (const auto& r : requests) {
        EXPECT_EQ(r.media_ssrc, MEDIA);
        out.push_back(r.sequence);
    }
    return out;
}

TEST(GenericNack, ExpandsEveryEntryOfCompoundPackets) {
    struct Case {
        const char* name;
        Bytes datagram;
        std::vector<std::uint16_t> expected;
    };
    Bytes truncated = join({receiver_report(), nack(MEDIA, {{40, 0}})});
    truncated.resize(truncated.size() - 2);
    Bytes no_fci = nack(MEDIA, {});
    const std::vector<Case> cases = {
        {"single PID", nack(MEDIA, {{1000, 0}}), {1000}},
        {"BLP bits", nack(MEDIA, {{1000, 0b1000'0000'0000'0101}}), {1000, 1001, 1003, 1016}},
        {"wraps past 65535", nack(MEDIA, {{65535, 0b11}}), {65535, 0, 1}},
        {"several FCI", nack(MEDIA, {{10, 0}, {300, 0b10}}), {10, 300, 302}},
        {"compound with RR and PLI",
         join({receiver_report(), nack(MEDIA, {{7, 0}}), pli(), nack(MEDIA, {{9, 1}})}),
         {7, 9, 10}},
        {"RR and PLI only", join({receiver_report(), pli()}), {}},
        {"no FCI entry", no_fci, {}},
        {"truncated after RR", truncated, {}},
        {"not RTCP", Bytes{0x01, 205, 0, 3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 5, 0, 0}, {}},
        {"PLI format under payload-specific feedback",
         Bytes{0x81, 206, 0, 3, 0, 0, 0, 1, 0x0a, 0x0b, 0x0c, 0x0d, 0, 5, 0, 0},
         {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sequences(parse_generic_nacks(c.datagram)), c.expected) << c.name;
    }
}

BufferRef rtp_packet(std::uint16_t sequence, std::uint8_t fill) {
    BufferRef buffer(gst_rtp_buffer_new_allocate(8, 0, 0));
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    EXPECT_TRUE(gst_rtp_buffer_map(buffer.get(), GST_MAP_WRITE, &rtp));
    gst_rtp_buffer_set_ssrc(&rtp, MEDIA);
    gst_rtp_buffer_set_seq(&rtp, sequence);
    gst_rtp_buffer_set_payload_type(&rtp, 96);
    gst_rtp_buffer_set_timestamp(&rtp, 90000u + sequence);
    auto* payload = static_cast<std::uint8_t*>(gst_rtp_buffer_get_payload(&rtp));
    std::fill(payload, payload + 8, fill);
    gst_rtp_buffer_unmap(&rtp);
    return buffer;
}

Bytes bytes_of(GstBuffer* buffer) {
    Bytes out(gst_buffer_get_size(buffer));
    gst_buffer_extract(buffer, 0, out.data(), out.size());
    return out;
}

TEST(SentPackets, HoldsTheLastPacketsBySequenceNumber) {
    ASSERT_TRUE(ensure_gstreamer());
    SentPackets history;
    const std::uint16_t first = 65000;  // wraps through 0
    for (std::uint32_t i = 0; i < SentPackets::CAPACITY + 10; ++i) {
        const auto seq = static_cast<std::uint16_t>(first + i);
        ASSERT_TRUE(history.remember(rtp_packet(seq, static_cast<std::uint8_t>(i)).get()));
    }
    EXPECT_FALSE(history.find(first)) << "overwritten by a newer packet";
    EXPECT_FALSE(history.find(static_cast<std::uint16_t>(first + 9)));
    const auto kept = static_cast<std::uint16_t>(first + 10);
    auto found = history.find(kept);
    ASSERT_TRUE(found);
    EXPECT_EQ(bytes_of(found.get()), bytes_of(rtp_packet(kept, 10).get()));
    BufferRef junk(gst_buffer_new_wrapped(g_memdup2("\x01\x02", 2), 2));
    EXPECT_FALSE(history.remember(junk.get()));
}

// A real appsrc -> appsink pipeline: what the responder queues comes out unchanged.
TEST(NackResponder, ResendsHeldPacketsOfItsOwnStreamOnly) {
    ASSERT_TRUE(ensure_gstreamer());
    GstRef<GstElement> pipeline(static_cast<GstElement*>(gst_object_ref_sink(
        gst_parse_launch("appsrc name=src is-live=true format=time ! appsink name=sink "
                         "sync=false",
                         nullptr))));
    ASSERT_TRUE(pipeline);
    GstRef<GstElement> src(gst_bin_get_by_name(GST_BIN(pipeline.get()), "src"));
    GstRef<GstElement> sink(gst_bin_get_by_name(GST_BIN(pipeline.get()), "sink"));
    ASSERT_NE(gst_element_set_state(pipeline.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);

    SentPackets history;
    for (std::uint16_t seq = 100; seq < 110; ++seq) {
        history.remember(rtp_packet(seq, static_cast<std::uint8_t>(seq)).get());
    }
    // 102, 104 held; 120 not held; the other stream's 105 is not ours.
    const Bytes request = join(
        {receiver_report(), nack(MEDIA, {{102, 0b10}, {120, 0}}), nack(MEDIA + 1, {{105, 0}})});
    const NackCounts counts = answer_nacks(request, MEDIA, history, src.get());
    EXPECT_EQ(counts.requested, 3u);
    EXPECT_EQ(counts.resent, 2u);

    for (const std::uint16_t seq : {102, 104}) {
        GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink.get()), 5 * GST_SECOND);
        ASSERT_NE(sample, nullptr) << seq;
        EXPECT_EQ(bytes_of(gst_sample_get_buffer(sample)),
                  bytes_of(rtp_packet(seq, static_cast<std::uint8_t>(seq)).get()));
        gst_sample_unref(sample);
    }
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
}

}  // namespace
}  // namespace helper::rtc

#include "rtc/peer_connection.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <gst/app/gstappsrc.h>
#include <gst/sdp/sdp.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include "common/log.h"
#include "common/runtime.h"
#include "common/sequence_checker.h"
#include "rtc/callbacks.h"
#include "rtc/candidate.h"
#include "rtc/frame_sender.h"
#include "rtc/gst_track.h"
#include "rtc/ice_config.h"
#include "rtc/nack_responder.h"
#include "rtc/offer_sdp.h"
#include "rtc/promise.h"
#include "rtc/rtcp_reader.h"
#include "rtc/secrets.h"

namespace helper::rtc {
namespace {

constexpr std::string_view TARGET = "helper::rtc";

struct SessionDescriptionFree {
    void operator()(GstWebRTCSessionDescription* d) const {
        gst_webrtc_session_description_free(d);
    }
};
using SessionDescriptionRef = std::unique_ptr<GstWebRTCSessionDescription, SessionDescriptionFree>;

// Data owned by one signal connection; freed when the handler goes with its object.
template <class T>
void free_closure_data(gpointer data, GClosure* /*closure*/) {
    std::unique_ptr<T> owned(static_cast<T*>(data));
}

template <class T, class Callback>
gulong connect_owned(gpointer instance, const char* signal, Callback callback,
                     std::unique_ptr<T> data) {
    return g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(callback),
                                 data.release(), &free_closure_data<T>, GConnectFlags{});
}

// A signal connection that is cut (and its data freed) when this goes.
class Connection {
  public:
    Connection(GObject* instance, gulong id)
        : instance_(static_cast<GObject*>(g_object_ref(instance))), id_(id) {}
    Connection(Connection&& other) noexcept
        : instance_(std::exchange(other.instance_, nullptr)), id_(other.id_) {}
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    Connection& operator=(Connection&&) = delete;
    ~Connection() {
        if (instance_ != nullptr) {
            g_signal_handler_disconnect(instance_, id_);
            g_object_unref(instance_);
        }
    }

  private:
    GObject* instance_;
    gulong id_;
};

PeerConnectionState state_of(GstWebRTCPeerConnectionState state) {
    switch (state) {
        case GST_WEBRTC_PEER_CONNECTION_STATE_NEW:
            return PeerConnectionState::New;
        case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING:
            return PeerConnectionState::Connecting;
        case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED:
            return PeerConnectionState::Connected;
        case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED:
            return PeerConnectionState::Disconnected;
        case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED:
            return PeerConnectionState::Failed;
        case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED:
            return PeerConnectionState::Closed;
    }
    return PeerConnectionState::Unspecified;
}

struct StateHandler {
    DiagSender diag;
    std::shared_ptr<TrackGate> track;
    GstElement* pipeline = nullptr;  // outlives the handler (cut before the pipeline goes)
};

void on_connection_state(GstElement* webrtc, GParamSpec* /*pspec*/, StateHandler* handler) {
    GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(webrtc, "connection-state", &state, nullptr);
    const auto mapped = state_of(state);
    peer_state_callback(handler->diag, mapped);
    if (mapped == PeerConnectionState::Connected) {
        // The transport's sinks are linked now; the RTP session needs their latency to time
        // its packets.
        gst_bin_recalculate_latency(GST_BIN(handler->pipeline));
    }
    if (mapped == PeerConnectionState::Failed || mapped == PeerConnectionState::Closed) {
        handler->track->close(fmt::format("the peer connection is {}", state_name(mapped)));
    }
}

struct CandidateHandler {
    std::shared_ptr<OfferFirstSignals> signals;
    SequenceChecker webrtc_thread;
};

// Runs on webrtcbin's thread, from set-local-description on: before create_peer has had the
// answer to that call and sent the offer.
void on_ice_candidate(GstElement* /*webrtc*/, guint /*mline*/, gchar* candidate,
                      CandidateHandler* handler) {
    NORV_DCHECK_ON_SEQUENCE(handler->webrtc_thread);
    handler->signals->candidate(candidate != nullptr ? std::optional<std::string>(candidate)
                                                     : std::nullopt);
}

// What answers the agent's retransmission requests; owned by the peer, which outlives the
// pipeline's threads.
struct Resender {
    SentPackets history;
    GstRef<GstElement> source;  // the live appsrc beside the payloader
    std::uint32_t ssrc = 0;
    std::atomic<std::uint64_t> resent{0};
};

struct RtcpHandler {
    RtcpSender sender;
    Resender* resender = nullptr;
    SequenceChecker receiving_thread;
};

// Runs on the RTP session's receiving thread: the resent packets are queued on their own
// source, whose thread takes them to the send path.
void on_receiving_rtcp(GObject* /*session*/, GstBuffer* buffer, RtcpHandler* handler) {
    NORV_DCHECK_ON_SEQUENCE(handler->receiving_thread);
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_READ) == FALSE) {
        return;
    }
    const std::span<const std::uint8_t> bytes(map.data, map.size);
    if (Resender* resender = handler->resender; resender != nullptr && resender->source) {
        const NackCounts counts =
            answer_nacks(bytes, resender->ssrc, resender->history, resender->source.get());
        if (counts.resent > 0) {
            const auto before = resender->resent.fetch_add(counts.resent);
            if (before == 0) {
                logging::info(TARGET, "lost video packets are being resent on request");
            }
        }
        if (counts.requested > counts.resent) {
            logging::debug(TARGET, fmt::format("{} of {} requested packets are no longer held",
                                               counts.requested - counts.resent, counts.requested));
        }
    }
    handler->sender.send(RtcpDatagram(bytes.begin(), bytes.end()));
    gst_buffer_unmap(buffer, &map);
}

// The encrypter refuses a sequence number it has sent before unless told, and one older
// than its window in any case (a failed packet stops the pipeline): resent packets carry
// their original number, up to the whole history behind the newest.
void allow_resent_packets(GstElement* webrtc) {
    GstIterator* raw = gst_bin_iterate_recurse(GST_BIN(webrtc));
    GValue item = G_VALUE_INIT;
    bool done = false;
    while (!done) {
        switch (gst_iterator_next(raw, &item)) {
            case GST_ITERATOR_OK: {
                auto* element = static_cast<GstElement*>(g_value_get_object(&item));
                GstElementFactory* factory = gst_element_get_factory(element);
                if (factory != nullptr &&
                    std::string_view(gst_plugin_feature_get_name(factory)) == "srtpenc") {
                    g_object_set(element, "allow-repeat-tx", TRUE, "replay-window-size",
                                 guint{2 * SentPackets::CAPACITY}, nullptr);
                }
                g_value_reset(&item);
                break;
            }
            case GST_ITERATOR_RESYNC:
                gst_iterator_resync(raw);
                break;
            case GST_ITERATOR_DONE:
            case GST_ITERATOR_ERROR:
                done = true;
                break;
        }
    }
    g_value_unset(&item);
    gst_iterator_free(raw);
}

struct BusHandler {
    std::shared_ptr<TrackGate> track;
};

GstBusSyncReply on_bus_message(GstBus* /*bus*/, GstMessage* message, gpointer data) {
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError* raw = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_error(message, &raw, &debug);
        GErrorRef error(raw);
        const std::string details = take_string(debug);
        const std::string text = mask_secrets(error ? error->message : "unknown error");
        logging::error(TARGET,
                       fmt::format("GStreamer error: {} ({})", text, mask_secrets(details)));
        static_cast<BusHandler*>(data)->track->close(
            fmt::format("the media pipeline failed: {}", text));
    }
    // Nothing else reads the bus. A dropped message is the handler's to release.
    gst_message_unref(message);
    return GST_BUS_DROP;
}

void free_bus_handler(gpointer data) {
    std::unique_ptr<BusHandler>(static_cast<BusHandler*>(data));
}

// Nothing reads the pipeline's bus: every message is handled (errors) and dropped at once,
// so that none stays queued holding references. A bus takes one sync handler, once.
void set_bus_handler(GstElement* pipeline, std::shared_ptr<TrackGate> track) {
    GstRef<GstBus> bus(gst_element_get_bus(pipeline));
    auto handler = std::make_unique<BusHandler>();
    handler->track = std::move(track);
    gst_bus_set_sync_handler(bus.get(), &on_bus_message, handler.release(), &free_bus_handler);
}

// The pipeline and what the session and the frame sender share of it.
class GstPeer {
  public:
    // Before the pipeline: the payloader's probe and the RTCP handler point into it.
    Resender resender;

    ~GstPeer() {
        if (pipeline) {
            gst_element_set_state(pipeline.get(), GST_STATE_NULL);
            // Queued messages hold references to the pipeline and its elements.
            GstRef<GstBus> bus(gst_element_get_bus(pipeline.get()));
            gst_bus_set_flushing(bus.get(), TRUE);
        }
        // The handlers hold channel senders: cut them now rather than whenever the stack
        // lets go of its objects.
        connections.clear();
    }

    // Connects the RTCP channel to the RTP session once the session exists.
    void hook_rtcp() {
        if (!rtcp_pending) {
            return;
        }
        GstRef<GstElement> rtpbin(gst_bin_get_by_name(GST_BIN(webrtc.get()), "rtpbin"));
        if (!rtpbin) {
            return;
        }
        GObject* session = nullptr;
        g_signal_emit_by_name(rtpbin.get(), "get-internal-session", 0u, &session);
        if (session == nullptr) {
            return;
        }
        auto handler = std::make_unique<RtcpHandler>();
        handler->sender = std::move(*rtcp_pending);
        handler->resender = &resender;
        rtcp_pending.reset();
        const gulong id =
            connect_owned(session, "on-receiving-rtcp", &on_receiving_rtcp, std::move(handler));
        connections.emplace_back(session, id);
        g_object_unref(session);
    }

    GstRef<GstElement> pipeline;
    GstRef<GstElement> webrtc;
    std::weak_ptr<GstVideoTrack> track;
    // Closed by pipeline errors and a failed or closed connection: writes fail from then on.
    std::shared_ptr<TrackGate> gate = std::make_shared<TrackGate>();
    std::optional<RtcpSender> rtcp_pending;
    std::vector<Connection> connections;
    bool remote_set = false;
    // The track's payloader and transceiver, and the payload type it is sent under.
    GstRef<GstElement> payloader;
    GstRef<GstWebRTCRTPTransceiver> transceiver;
    int payload_type = TRACK_PAYLOAD_TYPE;
};

std::string sdp_text(const GstSDPMessage* sdp) {
    return take_string(gst_sdp_message_as_text(sdp));
}

Result<SessionDescriptionRef> description_from_text(GstWebRTCSDPType type,
                                                    const std::string& text) {
    GstSDPMessage* sdp = nullptr;
    if (gst_sdp_message_new_from_text(text.c_str(), &sdp) != GST_SDP_OK || sdp == nullptr) {
        if (sdp != nullptr) {
            gst_sdp_message_free(sdp);
        }
        return fail("the SDP text does not parse");
    }
    if (gst_sdp_message_medias_len(sdp) == 0) {
        gst_sdp_message_free(sdp);
        return fail("the SDP text holds no media section");
    }
    return SessionDescriptionRef(gst_webrtc_session_description_new(type, sdp));
}

boost::asio::awaitable<Result<void>> set_description(GstElement* webrtc, const char* signal,
                                                     GstWebRTCSessionDescription* description) {
    auto outcome = co_await await_promise([webrtc, signal, description](GstPromise* promise) {
        g_signal_emit_by_name(webrtc, signal, description, promise);
    });
    auto reply = promise_reply(std::move(outcome));
    if (!reply) {
        co_return fail(std::move(reply.error()));
    }
    co_return Result<void>{};
}

// One codec of the codec preferences under `payload_type`, with its feedback and the
// transport-wide-cc extension.
GstStructure* codec_structure(const OfferCodec& codec, int payload_type) {
    GstStructure* s = gst_structure_new(
        "application/x-rtp", "media", G_TYPE_STRING, "video", "encoding-name", G_TYPE_STRING,
        std::string(codec.name).c_str(), "payload", G_TYPE_INT, payload_type, "clock-rate",
        G_TYPE_INT, CLOCK_RATE, "extmap-1", G_TYPE_STRING, std::string(TWCC_URI).c_str(), nullptr);
    for (const auto fb : offer_feedback(codec)) {
        std::string field = "rtcp-fb-" + std::string(fb);
        std::replace(field.begin(), field.end(), ' ', '-');
        gst_structure_set(s, field.c_str(), G_TYPE_BOOLEAN, TRUE, nullptr);
    }
    std::string_view fmtp = codec.fmtp;
    while (!fmtp.empty()) {
        const auto end = fmtp.find(';');
        const auto param = fmtp.substr(0, end);
        const auto eq = param.find('=');
        gst_structure_set(s, std::string(param.substr(0, eq)).c_str(), G_TYPE_STRING,
                          std::string(param.substr(eq + 1)).c_str(), nullptr);
        fmtp = end == std::string_view::npos ? std::string_view{} : fmtp.substr(end + 1);
    }
    return s;
}

// The codec-preferences caps of the offer: one structure per codec of the offer table.
CapsRef codec_preferences() {
    CapsRef caps(gst_caps_new_empty());
    for (const auto& codec : OFFER_CODECS) {
        gst_caps_append_structure(caps.get(), codec_structure(codec, codec.payload_type));
    }
    return caps;
}

const OfferCodec& track_codec() {
    return *std::find_if(OFFER_CODECS.begin(), OFFER_CODECS.end(), [](const OfferCodec& codec) {
        return codec.payload_type == TRACK_PAYLOAD_TYPE;
    });
}

// The RTP caps the payloader announces for the track.
CapsRef track_rtp_caps(int payload_type, guint ssrc) {
    return CapsRef(gst_caps_new_simple(
        "application/x-rtp", "media", G_TYPE_STRING, "video", "encoding-name", G_TYPE_STRING,
        "H264", "payload", G_TYPE_INT, payload_type, "clock-rate", G_TYPE_INT, CLOCK_RATE, "ssrc",
        G_TYPE_UINT, ssrc, "packetization-mode", G_TYPE_STRING, "1", "profile-level-id",
        G_TYPE_STRING, "42e01f", "level-asymmetry-allowed", G_TYPE_STRING, "1", nullptr));
}

// Sends the track under the payload type that the answer gave its codec. webrtcbin sends
// whatever number the payloader writes, and the payloader takes its number from webrtcbin's
// answer to its caps query, which is the codec preferences: with the offer's list there it
// would settle on the first H.264 entry (102), so they now hold the track's codec under the
// answer's number alone. Runs before the track is bound: no packet is on its way yet, and the
// retransmission history fills with packets under the new number.
Result<void> use_payload_type(GstPeer& peer, int payload_type) {
    if (payload_type == peer.payload_type) {
        return {};
    }
    CapsRef preferences(gst_caps_new_empty());
    gst_caps_append_structure(preferences.get(), codec_structure(track_codec(), payload_type));
    g_object_set(peer.transceiver.get(), "codec-preferences", preferences.get(), nullptr);
    g_object_set(peer.payloader.get(), "pt", static_cast<guint>(payload_type), nullptr);
    GstRef<GstPad> pay_src(gst_element_get_static_pad(peer.payloader.get(), "src"));
    CapsRef caps = track_rtp_caps(payload_type, peer.resender.ssrc);
    if (!pay_src || gst_pad_push_event(pay_src.get(), gst_event_new_caps(caps.get())) == FALSE) {
        return fail(fmt::format("webrtcbin refuses the track under payload type {}", payload_type));
    }
    logging::info(TARGET, fmt::format("the agent's answer takes the video as payload type {} "
                                      "(offered as {})",
                                      payload_type, peer.payload_type));
    peer.payload_type = payload_type;
    return {};
}

class GstPeerConnection final : public PeerConnection {
  public:
    explicit GstPeerConnection(std::shared_ptr<GstPeer> peer) : peer_(std::move(peer)) {}

    boost::asio::awaitable<Result<void>> set_remote_answer(std::string sdp) override {
        auto description = description_from_text(GST_WEBRTC_SDP_TYPE_ANSWER, sdp);
        if (!description) {
            co_return fail(std::move(description.error()));
        }
        const auto payload_type = answer_track_payload_type(sdp);
        auto set = co_await set_description(peer_->webrtc.get(), "set-remote-description",
                                            description->get());
        if (!set) {
            co_return set;
        }
        peer_->remote_set = true;
        allow_resent_packets(peer_->webrtc.get());
        peer_->hook_rtcp();
        // The transport's sinks exist now: let them hand their latency to the RTP session,
        // which cannot time its packets without it.
        gst_bin_recalculate_latency(GST_BIN(peer_->pipeline.get()));
        if (!payload_type) {
            co_return fail(payload_type.error());
        }
        if (auto used = use_payload_type(*peer_, *payload_type); !used) {
            co_return used;
        }
        if (auto track = peer_->track.lock()) {
            track->bind();
        }
        co_return Result<void>{};
    }

    boost::asio::awaitable<Result<void>> add_remote_candidate(
        std::string candidate, std::optional<std::string> /*sdp_mid*/,
        std::optional<std::uint16_t> /*sdp_mline_index*/) override {
        if (!peer_->remote_set) {
            co_return fail("no remote description is set");
        }
        if (auto parsed = parse_candidate(candidate); !parsed) {
            co_return fail(std::move(parsed.error()));
        }
        if (!candidate.starts_with("candidate:") && !candidate.starts_with("a=")) {
            candidate = "candidate:" + candidate;
        }
        // One bundled transport: every candidate belongs to the first media section.
        g_signal_emit_by_name(peer_->webrtc.get(), "add-ice-candidate", 0u, candidate.c_str());
        co_return Result<void>{};
    }

  private:
    std::shared_ptr<GstPeer> peer_;
};

Result<void> check_factories(std::initializer_list<std::pair<const char*, const char*>> names) {
    for (const auto& [name, package] : names) {
        if (auto factory = find_factory(name, package); !factory) {
            return fail(std::move(factory.error()));
        }
    }
    return {};
}

// The peer connection itself: webrtcbin in a running pipeline, with the ICE servers.
Result<std::shared_ptr<GstPeer>> create_connection(const StackIceServers& ice) {
    auto peer = std::make_shared<GstPeer>();
    peer->pipeline.reset(static_cast<GstElement*>(gst_object_ref_sink(gst_pipeline_new(nullptr))));
    auto webrtc = make_element("webrtcbin", "webrtc", "gstreamer1.0-plugins-bad");
    if (!webrtc) {
        return fail(std::move(webrtc.error()));
    }
    peer->webrtc = std::move(*webrtc);
    g_object_set(peer->webrtc.get(), "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    if (ice.stun_server) {
        g_object_set(peer->webrtc.get(), "stun-server", ice.stun_server->c_str(), nullptr);
    }
    for (const auto& uri : ice.turn_servers) {
        gboolean added = FALSE;
        g_signal_emit_by_name(peer->webrtc.get(), "add-turn-server", uri.c_str(), &added);
        if (added == FALSE) {
            return fail(fmt::format("the stack refuses the TURN server {}", mask_secrets(uri)));
        }
    }
    for (const auto& note : skipped_notes(ice)) {
        logging::warn(TARGET, note);
    }
    gst_bin_add(GST_BIN(peer->pipeline.get()), peer->webrtc.get());
    set_bus_handler(peer->pipeline.get(), peer->gate);
    if (gst_element_set_state(peer->pipeline.get(), GST_STATE_PLAYING) ==
        GST_STATE_CHANGE_FAILURE) {
        return fail("the WebRTC pipeline does not start");
    }
    return peer;
}

// The resent packets' source has events of its own; downstream sees only the payloader's.
GstPadProbeReturn drop_stream_events(GstPad* /*pad*/, GstPadProbeInfo* info, gpointer /*data*/) {
    switch (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info))) {
        case GST_EVENT_STREAM_START:
        case GST_EVENT_CAPS:
        case GST_EVENT_SEGMENT:
            return GST_PAD_PROBE_DROP;
        default:
            return GST_PAD_PROBE_OK;
    }
}

// The track: appsrc -> rtph264pay -> funnel -> a new sink pad of webrtcbin, one sendrecv
// transceiver. A second appsrc into the funnel carries the packets resent on request.
Result<std::shared_ptr<GstVideoTrack>> add_track(const std::shared_ptr<GstPeer>& peer) {
    auto appsrc = make_element("appsrc", "screen", "gstreamer1.0-plugins-base");
    auto pay = make_element("rtph264pay", "pay", "gstreamer1.0-plugins-good");
    auto resend = make_element("appsrc", "resend", "gstreamer1.0-plugins-base");
    auto mix = make_element("funnel", "sendmix", "gstreamer1.0-plugins-base");
    for (const auto* made : {&appsrc, &pay, &resend, &mix}) {
        if (!*made) {
            return fail(made->error());
        }
    }
    CapsRef source_caps(gst_caps_from_string(H264_SOURCE_CAPS));
    g_object_set(appsrc->get(), "format", GST_FORMAT_TIME, "is-live", TRUE, "do-timestamp", FALSE,
                 "caps", source_caps.get(), "max-buffers", guint64{30}, "leaky-type", 2, nullptr);
    const guint ssrc = g_random_int();
    g_object_set(pay->get(), "config-interval", -1, "aggregate-mode", 1, "pt",
                 guint{TRACK_PAYLOAD_TYPE}, "ssrc", ssrc, nullptr);
    g_object_set(resend->get(), "format", GST_FORMAT_TIME, "is-live", TRUE, "do-timestamp", FALSE,
                 "max-buffers", guint64{512}, "leaky-type", 2, nullptr);
    // The funnel forwards no sticky events when it switches inputs: the payloader's stay.
    g_object_set(mix->get(), "forward-sticky-events", FALSE, nullptr);
    gst_bin_add_many(GST_BIN(peer->pipeline.get()), appsrc->get(), pay->get(), resend->get(),
                     mix->get(), nullptr);
    if (gst_element_link(appsrc->get(), pay->get()) == FALSE) {
        return fail("the payloader does not take H.264");
    }
    GstRef<GstPad> resend_src(gst_element_get_static_pad(resend->get(), "src"));
    gst_pad_add_probe(resend_src.get(), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, &drop_stream_events,
                      nullptr, nullptr);
    if (gst_element_link(pay->get(), mix->get()) == FALSE ||
        gst_element_link(resend->get(), mix->get()) == FALSE) {
        return fail("the payloader does not link to the send path");
    }
    GstRef<GstPad> sink(gst_element_request_pad_simple(peer->webrtc.get(), "sink_%u"));
    GstRef<GstPad> pay_src(gst_element_get_static_pad(pay->get(), "src"));
    GstRef<GstPad> mix_src(gst_element_get_static_pad(mix->get(), "src"));
    if (!sink || !pay_src || !mix_src) {
        return fail("webrtcbin gives no sink pad");
    }
    if (gst_pad_link(mix_src.get(), sink.get()) != GST_PAD_LINK_OK) {
        return fail("the payloader does not link to webrtcbin");
    }
    record_sent_packets(pay_src.get(), &peer->resender.history);
    g_object_set(sink.get(), "msid", std::string(STREAM_ID).c_str(), nullptr);
    GstWebRTCRTPTransceiver* raw_transceiver = nullptr;
    g_object_get(sink.get(), "transceiver", &raw_transceiver, nullptr);
    GstRef<GstWebRTCRTPTransceiver> transceiver(raw_transceiver);
    if (!transceiver) {
        return fail("webrtcbin gives no transceiver");
    }
    auto preferences = codec_preferences();
    // No forward error correction is sent: its encoder would renumber the stream behind the
    // payloader, and lost packets are resent by the numbers the payloader gave them.
    g_object_set(transceiver.get(), "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV,
                 "codec-preferences", preferences.get(), "do-nack", FALSE, "fec-percentage", 0u,
                 nullptr);
    if (gst_element_sync_state_with_parent(mix->get()) == FALSE ||
        gst_element_sync_state_with_parent(resend->get()) == FALSE ||
        gst_element_sync_state_with_parent(appsrc->get()) == FALSE ||
        gst_element_sync_state_with_parent(pay->get()) == FALSE) {
        return fail("the track's elements do not start");
    }
    // Announce the RTP caps before the offer so that it names the track's source.
    CapsRef rtp_caps = track_rtp_caps(TRACK_PAYLOAD_TYPE, ssrc);
    if (gst_pad_push_event(pay_src.get(), gst_event_new_stream_start(TRACK_ID.data())) == FALSE ||
        gst_pad_push_event(pay_src.get(), gst_event_new_caps(rtp_caps.get())) == FALSE) {
        return fail("webrtcbin refuses the track's caps");
    }
    peer->resender.ssrc = ssrc;
    peer->resender.source = std::move(*resend);
    peer->payloader = std::move(*pay);
    peer->transceiver = std::move(transceiver);
    auto track = std::make_shared<GstVideoTrack>(std::move(*appsrc), peer, peer->gate);
    peer->track = track;
    return track;
}

// The elements the program needs, each named with the package that brings it.
Result<void> check_elements() {
    // The codec path: GStreamer itself, the source and the H.264 payloader.
    if (auto ready = ensure_gstreamer(); !ready) {
        return fail(std::move(ready.error()).context("코덱 등록 실패"));
    }
    if (auto codecs = check_factories(
            {{"appsrc", "gstreamer1.0-plugins-base"}, {"rtph264pay", "gstreamer1.0-plugins-good"}});
        !codecs) {
        return fail(std::move(codecs.error()).context("코덱 등록 실패"));
    }
    // What does NACK, sender/receiver reports and congestion-control feedback: the RTP
    // session manager, with ICE, DTLS and SRTP beneath it.
    if (auto rtp = check_factories({{"rtpbin", "gstreamer1.0-plugins-good"},
                                    {"nicesrc", "gstreamer1.0-nice"},
                                    {"nicesink", "gstreamer1.0-nice"},
                                    {"dtlssrtpenc", "gstreamer1.0-plugins-bad"},
                                    {"dtlssrtpdec", "gstreamer1.0-plugins-bad"},
                                    {"srtpenc", "gstreamer1.0-plugins-bad"}});
        !rtp) {
        return fail(std::move(rtp.error()).context("인터셉터 등록 실패"));
    }
    return {};
}

// The candidate and connection-state handlers; candidates wait for the offer in `ordered`.
void connect_handlers(GstPeer& peer, std::shared_ptr<OfferFirstSignals> ordered,
                      const StreamContext& stream) {
    GObject* webrtc_object = G_OBJECT(peer.webrtc.get());
    auto candidates = std::make_unique<CandidateHandler>();
    candidates->signals = std::move(ordered);
    peer.connections.emplace_back(
        webrtc_object,
        connect_owned(webrtc_object, "on-ice-candidate", &on_ice_candidate, std::move(candidates)));
    auto states = std::make_unique<StateHandler>();
    states->diag = stream.diag;
    states->track = peer.gate;
    states->pipeline = peer.pipeline.get();
    peer.connections.emplace_back(webrtc_object,
                                  connect_owned(webrtc_object, "notify::connection-state",
                                                &on_connection_state, std::move(states)));
}

struct Offer {
    std::string text;
    SessionDescriptionRef description;
};

// The stack's offer, completed to the full codec table.
boost::asio::awaitable<Result<Offer>> make_offer(GstElement* webrtc) {
    auto offered = promise_reply(co_await await_promise([webrtc](GstPromise* promise) {
        g_signal_emit_by_name(webrtc, "create-offer", nullptr, promise);
    }));
    if (!offered) {
        co_return fail(std::move(offered.error()));
    }
    GstWebRTCSessionDescription* raw_offer = nullptr;
    if (*offered) {
        gst_structure_get(offered->get(), "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &raw_offer,
                          nullptr);
    }
    SessionDescriptionRef stack_offer(raw_offer);
    if (!stack_offer) {
        co_return fail("the WebRTC stack made no offer");
    }
    auto text = complete_offer_sdp(sdp_text(stack_offer->sdp));
    if (!text) {
        co_return fail(std::move(text.error()));
    }
    auto description = description_from_text(GST_WEBRTC_SDP_TYPE_OFFER, *text);
    if (!description) {
        co_return fail(std::move(description.error()));
    }
    Offer made{std::move(*text), std::move(*description)};
    co_return std::move(made);
}

}  // namespace

boost::asio::awaitable<Result<std::shared_ptr<PeerConnection>>> create_peer(PeerInputs inputs) {
    using R = Result<std::shared_ptr<PeerConnection>>;
    if (auto elements = check_elements(); !elements) {
        co_return fail(std::move(elements.error()));
    }
    // The connection with its ICE servers, and the track.
    auto ice = stack_ice_servers(inputs.ice_servers);
    inputs.ice_servers.clear();
    if (!ice) {
        co_return fail(std::move(ice.error()).context("피어 연결 생성 실패"));
    }
    auto peer = create_connection(*ice);
    if (!peer) {
        co_return fail(std::move(peer.error()).context("피어 연결 생성 실패"));
    }
    auto track = add_track(*peer);
    if (!track) {
        co_return fail(std::move(track.error()).context("트랙 추가 실패"));
    }
    runtime::Executor workers = std::move(inputs.workers);
    if (!workers) {
        workers = co_await boost::asio::this_coro::executor;
    }
    // The RTCP reader: fed by the RTP session once it exists.
    auto [rtcp_sender, rtcp_receiver] = make_channel<RtcpDatagram>();
    (*peer)->rtcp_pending = std::move(rtcp_sender);
    boost::asio::co_spawn(
        workers,
        rtcp_reader_task(std::move(rtcp_receiver), inputs.stream.keyframe, inputs.stream.diag),
        boost::asio::detached);
    auto ordered = std::make_shared<OfferFirstSignals>(std::move(inputs.signals));
    connect_handlers(**peer, ordered, inputs.stream);
    boost::asio::co_spawn(workers,
                          frame_sender_task(std::move(*track), std::move(inputs.frames),
                                            std::move(inputs.stream.running), inputs.stream.diag),
                          boost::asio::detached);

    GstElement* webrtc = (*peer)->webrtc.get();
    auto offer = co_await make_offer(webrtc);
    if (!offer) {
        co_return fail(std::move(offer.error()).context("offer 생성 실패"));
    }
    // The local description; gathering starts here.
    if (auto set =
            co_await set_description(webrtc, "set-local-description", offer->description.get());
        !set) {
        co_return fail(std::move(set.error()).context("로컬 SDP 설정 실패"));
    }
    allow_resent_packets(webrtc);
    (*peer)->hook_rtcp();
    // The offer goes out exactly as it was set, then the candidates found meanwhile.
    ordered->offer(std::move(offer->text));
    co_return R(std::make_shared<GstPeerConnection>(std::move(*peer)));
}

}  // namespace helper::rtc

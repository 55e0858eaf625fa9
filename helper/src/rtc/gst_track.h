#pragma once

// The video track on GStreamer: an appsrc in front of the H.264 payloader.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <gst/gst.h>

#include "rtc/frame_sender.h"
#include "rtc/gst_ptr.h"

namespace helper::rtc {

// The caps the appsrc announces: Annex-B access units, constrained baseline.
inline constexpr const char* H264_SOURCE_CAPS =
    "video/x-h264,stream-format=byte-stream,alignment=au,profile=constrained-baseline";

// Whether the track may still be written. The stack's handlers close it through this alone:
// holding the track itself would let one of them drop the last owner of the pipeline, and
// with it tear the pipeline down on one of the pipeline's own threads.
class TrackGate {
  public:
    // The first reason stays.
    void close(std::string reason);
    // The reason once closed.
    std::optional<std::string> closed() const;

  private:
    std::atomic<bool> claimed_{false};
    std::atomic<bool> closed_{false};
    std::string reason_;
};

class GstVideoTrack final : public VideoTrack {
  public:
    // `owner` keeps whatever the appsrc lives in (the peer connection's pipeline) alive for
    // as long as the track is written to; `gate` may be shared with whoever closes the track.
    GstVideoTrack(GstRef<GstElement> appsrc, std::shared_ptr<void> owner,
                  std::shared_ptr<TrackGate> gate = std::make_shared<TrackGate>());

    // From now on samples are pushed (a sender carries the track).
    void bind();
    // From now on every write fails with `reason` (the transport is gone).
    void close(std::string reason);

    // Stamps each sample with the running 90 kHz clock: the time stamps of consecutive
    // samples differ by exactly rtp_ticks(duration) once the payloader scales them.
    Result<void> write_sample(MediaSample sample) override;

  private:
    GstRef<GstElement> appsrc_;
    std::shared_ptr<void> owner_;
    std::atomic<bool> bound_{false};
    std::shared_ptr<TrackGate> gate_;
    // Touched by the frame sender only, one write after another.
    std::optional<std::uint64_t> ticks_;
};

}  // namespace helper::rtc

"""Room for whole keyframes in aiortc's video receivers.

A keyframe of a busy or large screen spans far more RTP packets than aiortc's video jitter
buffer holds by default (128): the buffer drops them and the receiver never shows a picture,
asking for a new keyframe forever. Each aiortc peer of the tests installs a larger one here
before its first connection.
"""

import aiortc.rtcrtpreceiver as _receiver

AIORTC_JITTER_BUFFER = _receiver.JitterBuffer


def install_video_jitter_buffer(video_capacity, buffer_class=AIORTC_JITTER_BUFFER):
    """From now on every video receiver gets a `buffer_class` (aiortc's own or a subclass of
    it) of at least `video_capacity` packets; audio receivers keep aiortc's."""

    # The receiver passes its arguments by name.
    def make(capacity, prefetch=0, is_video=False):
        if is_video:
            return buffer_class(
                capacity=max(capacity, video_capacity), prefetch=prefetch, is_video=True
            )
        return AIORTC_JITTER_BUFFER(capacity=capacity, prefetch=prefetch, is_video=False)

    _receiver.JitterBuffer = make

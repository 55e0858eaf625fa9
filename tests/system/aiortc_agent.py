#!/usr/bin/python3
"""A support agent built on aiortc: hosts a session at the test signalling server, answers the
customer's offer, trickles its own candidates, receives and decodes the video, and sends input.

Used in-process by the scenarios and the figures; runnable by hand as well:
    tests/system/aiortc_agent.py ws://127.0.0.1:8787/ws --code 123456
"""

import argparse
import asyncio
import json
import sys
import time

import numpy as np
import websockets
from aiortc import RTCPeerConnection, RTCSessionDescription
from aiortc.sdp import candidate_from_sdp
import aiortc.rtcrtpreceiver as _receiver
from aiortc.jitterbuffer import JitterFrame

from aiortc_jitter import AIORTC_JITTER_BUFFER, install_video_jitter_buffer

# Room for the keyframes of a busy 1080p or 4K screen.
VIDEO_JITTER_CAPACITY = 4096


class _MarkerJitterBuffer(AIORTC_JITTER_BUFFER):
    """aiortc hands a picture to the decoder only when the first packet of the next one
    arrives, a whole frame interval late; this one also completes it at the packet that carries
    the marker bit, as a browser does, so that latency figures are the sender's."""

    # A picture still incomplete this long after packets of later ones arrive is given up
    # (its packet and the retransmissions were lost): skip it and ask for a keyframe, as
    # aiortc itself only does once the whole buffer has overflowed.
    GIVE_UP_AFTER = 0.3

    def __init__(self, *args, **kw):
        super().__init__(*args, **kw)
        self._stuck_since = None

    def add(self, packet):
        pli, frame = super().add(packet)
        if frame is not None:
            self._stuck_since = None
            return pli, frame
        now = time.monotonic()
        if self._stuck_since is None:
            self._stuck_since = now
        elif now - self._stuck_since > self.GIVE_UP_AFTER and self._skip_head():
            self._stuck_since = None
            return True, self._remove_frame(packet.sequence_number)
        return pli, frame

    def _skip_head(self):
        """Drops the packets of the picture at the head, up to the first packet of a later one."""
        head = None
        for count in range(self.capacity):
            packet = self._packets[(self._origin + count) % self._capacity]
            if packet is None:
                continue
            if head is None:
                head = packet.timestamp
            elif packet.timestamp != head:
                self.remove(count)
                return True
        return False

    def _remove_frame(self, sequence_number):
        packets = []
        timestamp = None
        for count in range(self.capacity):
            packet = self._packets[(self._origin + count) % self._capacity]
            if packet is None:
                return None
            if timestamp is None:
                timestamp = packet.timestamp
            elif packet.timestamp != timestamp:
                frame = JitterFrame(data=b"".join(p._data for p in packets), timestamp=timestamp)
                self.remove(count)
                return frame
            packets.append(packet)
            if packet.marker:
                frame = JitterFrame(data=b"".join(p._data for p in packets), timestamp=timestamp)
                self.remove(count + 1)
                return frame
        return None


install_video_jitter_buffer(VIDEO_JITTER_CAPACITY, _MarkerJitterBuffer)

# Count the agent's own keyframe requests and retransmission requests.
FEEDBACK = {"pli": 0, "nack": 0, "nack_packets": 0, "retransmitted": 0}
_send_pli = _receiver.RTCRtpReceiver._send_rtcp_pli
_send_nack = _receiver.RTCRtpReceiver._send_rtcp_nack


async def _counting_pli(self, media_ssrc):
    FEEDBACK["pli"] += 1
    await _send_pli(self, media_ssrc)


# Sequence numbers asked for again, per SSRC: a packet that arrives after its request is a
# retransmission whether it comes back as RTX or unchanged on the media stream.
_ASKED = {}


async def _counting_nack(self, media_ssrc, lost):
    FEEDBACK["nack"] += 1
    FEEDBACK["nack_packets"] += len(lost)
    _ASKED.setdefault(media_ssrc, set()).update(lost)
    await _send_nack(self, media_ssrc, lost)


_handle_rtp = _receiver.RTCRtpReceiver._handle_rtp_packet


# When the first packet of each picture arrived, by RTP timestamp, then by the presentation
# time aiortc gives the decoded picture (the timestamp less the stream's first), to split a
# picture's latency into the sender's part and the agent's own.
_FIRST_PACKET = {}
_FIRST_PACKET_BY_PTS = {}
_map_timestamp = _receiver.TimestampMapper.map


def _remembering_map(self, timestamp):
    mapped = _map_timestamp(self, timestamp)
    arrived = _FIRST_PACKET.pop(timestamp, None)
    if arrived is not None:
        _FIRST_PACKET_BY_PTS[mapped] = arrived
    return mapped


_receiver.TimestampMapper.map = _remembering_map


async def _counting_rtp(self, packet, arrival_time_ms):
    if packet.payload:
        if len(_FIRST_PACKET) > 4096:  # pictures that never completed
            _FIRST_PACKET.clear()
        _FIRST_PACKET.setdefault(packet.timestamp, time.monotonic())
    asked = _ASKED.get(packet.ssrc)
    if asked and packet.sequence_number in asked:
        asked.discard(packet.sequence_number)
        FEEDBACK["retransmitted"] += 1
    await _handle_rtp(self, packet, arrival_time_ms)


_unwrap_rtx = _receiver.unwrap_rtx


def _counting_unwrap_rtx(packet, payload_type, ssrc):
    original = _unwrap_rtx(packet, payload_type, ssrc)
    asked = _ASKED.get(original.ssrc)
    if asked is not None:
        asked.discard(original.sequence_number)  # counted here, not again when handled
    FEEDBACK["retransmitted"] += 1
    return original


_receiver.unwrap_rtx = _counting_unwrap_rtx
_receiver.RTCRtpReceiver._send_rtcp_pli = _counting_pli
_receiver.RTCRtpReceiver._send_rtcp_nack = _counting_nack
_receiver.RTCRtpReceiver._handle_rtp_packet = _counting_rtp


def dumps(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"))


def yuv_to_rgb(y, u, v):
    """BT.601 limited range, the colour space of the decoded H.264 pictures here."""
    c, d, e = float(y) - 16.0, float(u) - 128.0, float(v) - 128.0
    r = 1.164 * c + 1.596 * e
    g = 1.164 * c - 0.392 * d - 0.813 * e
    b = 1.164 * c + 2.017 * d
    return tuple(int(max(0, min(255, round(x)))) for x in (r, g, b))


class Picture:
    """A decoded frame with the time it came out of the decoder and the time the first packet
    of it arrived (None when not known)."""

    def __init__(self, frame, arrived, first_packet=None):
        self.frame = frame
        self.arrived = arrived
        self.first_packet = first_packet
        self.width = frame.width
        self.height = frame.height
        self._planes = None

    def _yuv(self):
        if self._planes is None:
            f = self.frame
            if f.format.name not in ("yuv420p", "yuvj420p"):
                f = f.reformat(format="yuv420p")
            self._planes = [
                (np.frombuffer(p, np.uint8), p.line_size) for p in f.planes[:3]
            ]
        return self._planes

    def pixel(self, fx, fy):
        """RGB of the pixel at fractions (fx, fy) of the picture, averaged over a 3x3 block."""
        (yp, ys), (up, us), (vp, vs) = self._yuv()
        x = min(self.width - 2, max(1, int(fx * self.width)))
        y = min(self.height - 2, max(1, int(fy * self.height)))
        ysum = 0
        for dy in (-1, 0, 1):
            row = (y + dy) * ys
            ysum += int(yp[row + x - 1]) + int(yp[row + x]) + int(yp[row + x + 1])
        u = up[(y // 2) * us + x // 2]
        v = vp[(y // 2) * vs + x // 2]
        return yuv_to_rgb(ysum / 9.0, u, v)


def close_to(rgb, want, tol=40):
    return all(abs(a - b) <= tol for a, b in zip(rgb, want))


def renumber_track_codec(transceiver, payload_type):
    """Keeps only the customer's H.264 codec (packetization-mode 1, profile 42e01f) and gives
    it `payload_type`: the answer names it so and the receiver takes packets under it."""
    for codec in transceiver._codecs:
        params = codec.parameters
        if (codec.mimeType.lower() == "video/h264" and str(params.get("packetization-mode")) == "1"
                and str(params.get("profile-level-id", "")).lower() == "42e01f"):
            codec.payloadType = payload_type
            transceiver._codecs = [codec]
            return
    raise RuntimeError("the offer holds no H.264 42e01f with packetization-mode 1")


class AiortcAgent:
    """unforgiving: a candidate that comes before the offer is refused (kept in `refused`), as
    a browser's addIceCandidate refuses it, and the agent's own candidates stay with it, so the
    connection forms from the customer's candidates alone. payload_type: the answer gives the
    customer's H.264 codec this number and lists no other codec."""

    name = "aiortc"

    def __init__(self, server_url, code=None, trickle=True, unforgiving=False, payload_type=None):
        self.server_url = server_url
        self.want_code = code
        self.trickle = trickle
        self.unforgiving = unforgiving
        self.payload_type = payload_type
        self.refused = []  # candidates refused for coming before the offer
        self.payload_types = set()  # of the RTP packets received
        self.code = None
        self.ws = None
        self.pc = None
        self.inbox = []  # every message from the server, parsed
        self.diag = []
        self.offer_sdp = None
        self.remote_candidates = []
        self._pending = []
        self.latest = None  # Picture
        self.frames = 0
        self.frame_times = []
        self.first_frame_at = None
        self.customer_left = asyncio.Event()
        self.customer_joined = asyncio.Event()
        self.connected = asyncio.Event()
        self._frame_event = asyncio.Event()
        self._tasks = []
        self._watchers = []

    # ---- signalling -------------------------------------------------------------
    async def start(self):
        self.ws = await websockets.connect(self.server_url, max_size=64 * 1024 * 1024, ping_interval=None)
        host = {"type": "host", "role": "console"}
        if self.want_code:
            host["code"] = self.want_code
        await self.ws.send(dumps(host))
        while self.code is None:
            msg = json.loads(await self.ws.recv())
            self.inbox.append(msg)
            if msg.get("type") == "hosted":
                self.code = msg["code"]
            elif msg.get("type") == "error":
                raise RuntimeError("host refused: %r" % msg)
        self._tasks.append(asyncio.ensure_future(self._read_loop()))
        return self.code

    async def _read_loop(self):
        try:
            async for text in self.ws:
                msg = json.loads(text)
                self.inbox.append(msg)
                kind = msg.get("type")
                if kind == "customer_joined":
                    self.customer_joined.set()
                elif kind == "signal":
                    await self._on_signal(msg.get("payload"))
                elif kind == "diag":
                    self.diag.append(msg.get("msg"))
                elif kind == "customer_left":
                    self.customer_left.set()
        except websockets.ConnectionClosed:
            pass

    async def _on_signal(self, payload):
        if not isinstance(payload, dict):
            return
        if "sdp" in payload:
            sdp = payload["sdp"]["sdp"]
            self.offer_sdp = sdp
            await self._answer(sdp)
        elif "candidate" in payload:
            c = payload["candidate"]
            text = c.get("candidate", "")
            if not text:
                return
            self.remote_candidates.append(c)
            if self.pc is None or self.pc.remoteDescription is None:
                if self.unforgiving:
                    self.refused.append(c)
                else:
                    self._pending.append(c)  # came before the offer
                return
            await self._add_candidate(c)

    async def _add_candidate(self, c):
        text = c["candidate"]
        cand = candidate_from_sdp(text.split(":", 1)[1] if text.startswith("candidate:") else text)
        mid = c.get("sdpMid")
        if not mid:
            index = c.get("sdpMLineIndex") or 0
            transceivers = self.pc.getTransceivers()
            mid = transceivers[index].mid if index < len(transceivers) else None
        cand.sdpMid = mid
        cand.sdpMLineIndex = c.get("sdpMLineIndex")
        await self.pc.addIceCandidate(cand)

    async def _answer(self, offer_sdp):
        self.pc = RTCPeerConnection()

        @self.pc.on("track")
        def on_track(track):
            if track.kind == "video":
                self._tasks.append(asyncio.ensure_future(self._consume(track)))

        @self.pc.on("connectionstatechange")
        def on_state():
            if self.pc.connectionState == "connected":
                self.connected.set()

        await self.pc.setRemoteDescription(RTCSessionDescription(sdp=offer_sdp, type="offer"))
        transceiver = self.pc.getTransceivers()[0]
        router = transceiver.receiver.transport._rtp_router
        route = router.route_rtp

        def recording_route(packet):
            self.payload_types.add(packet.payload_type)
            return route(packet)

        router.route_rtp = recording_route
        if self.payload_type is not None:
            renumber_track_codec(transceiver, self.payload_type)
        pending, self._pending = self._pending, []
        for c in pending:
            await self._add_candidate(c)
        answer = await self.pc.createAnswer()
        await self.pc.setLocalDescription(answer)
        sdp = self.pc.localDescription.sdp
        candidates = []
        if self.trickle or self.unforgiving:
            lines = sdp.split("\r\n")
            candidates = [l[2:] for l in lines if l.startswith("a=candidate:")]
            sdp = "\r\n".join(l for l in lines if not l.startswith("a=candidate:") and l != "a=end-of-candidates")
        if self.unforgiving:
            candidates = []
        await self.send({"type": "signal", "payload": {"sdp": {"sdp": sdp, "type": "answer"}}})
        mid = self.pc.getTransceivers()[0].mid
        for c in candidates:
            await self.send(
                {"type": "signal", "payload": {"candidate": {"candidate": c, "sdpMid": mid, "sdpMLineIndex": 0}}}
            )

    async def send(self, value):
        await self.ws.send(value if isinstance(value, str) else dumps(value))

    async def send_input(self, event):
        await self.send({"type": "input", "event": event})

    async def control(self, action, **kw):
        await self.send(dict({"type": "control", "action": action}, **kw))

    async def leave(self):
        await self.send({"type": "leave"})

    # ---- video ------------------------------------------------------------------
    async def _consume(self, track):
        while True:
            try:
                frame = await track.recv()
            except Exception:
                return
            now = time.monotonic()
            pic = Picture(frame, now, _FIRST_PACKET_BY_PTS.pop(frame.pts, None))
            if len(_FIRST_PACKET_BY_PTS) > 256:  # pictures the decoder never gave out
                _FIRST_PACKET_BY_PTS.clear()
            self.latest = pic
            self.frames += 1
            self.frame_times.append(now)
            if self.first_frame_at is None:
                self.first_frame_at = now
            for w in list(self._watchers):
                pred, fut = w
                if not fut.done() and pred(pic):
                    fut.set_result(pic)
                    self._watchers.remove(w)
            self._frame_event.set()
            self._frame_event = asyncio.Event()

    async def wait_picture(self, predicate, timeout):
        """The first decoded picture (the current one included) for which predicate holds."""
        if self.latest is not None and predicate(self.latest):
            return self.latest
        fut = asyncio.get_running_loop().create_future()
        w = (predicate, fut)
        self._watchers.append(w)
        try:
            return await asyncio.wait_for(fut, timeout)
        finally:
            if w in self._watchers:
                self._watchers.remove(w)

    def watch(self, predicate):
        """A future for the first decoded picture from now on for which predicate holds."""
        fut = asyncio.get_running_loop().create_future()
        self._watchers.append((predicate, fut))
        return fut

    async def wait_frames(self, count, timeout):
        target = self.frames + count
        deadline = time.monotonic() + timeout
        while self.frames < target:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("only %d of %d frames" % (self.frames - target + count, count))
            try:
                await asyncio.wait_for(self._frame_event.wait(), left)
            except asyncio.TimeoutError:
                pass
        return self.latest

    def pixel(self, fx, fy):
        if self.latest is None:
            return None
        return self.latest.pixel(fx, fy)

    def longest_gap(self, since=None):
        times = [t for t in self.frame_times if since is None or t >= since]
        if len(times) < 2:
            return None
        return max(b - a for a, b in zip(times, times[1:]))

    async def close(self):
        for t in self._tasks:
            t.cancel()
        if self.pc is not None:
            await self.pc.close()
        if self.ws is not None:
            await self.ws.close()


async def _main(args):
    agent = AiortcAgent(args.server, code=args.code)
    code = await agent.start()
    print("hosted, code", code, flush=True)
    await agent.customer_joined.wait()
    print("customer joined", flush=True)
    pic = await agent.wait_picture(lambda p: True, 120)
    print("first picture %dx%d" % (pic.width, pic.height), flush=True)
    while not agent.customer_left.is_set():
        await asyncio.sleep(1)
        print("frames %d, centre %s, feedback %s" % (agent.frames, agent.pixel(0.5, 0.5), FEEDBACK), flush=True)
    await agent.close()


if __name__ == "__main__":
    p = argparse.ArgumentParser(description="aiortc support agent")
    p.add_argument("server")
    p.add_argument("--code")
    try:
        asyncio.run(_main(p.parse_args()))
    except KeyboardInterrupt:
        sys.exit(0)

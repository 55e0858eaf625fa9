#!/usr/bin/python3
"""Reference sender for the figures: a plain GStreamer pipeline
    ximagesrc ! videoconvert ! openh264enc ! rtph264pay ! webrtcbin
that joins a support session at the signalling server exactly as the customer program does
(join, consent, offer and trickled candidates as signal payloads), so that one agent can
measure both senders the same way.

    tests/system/anchor_sender.py ws://127.0.0.1:8787/ws 123456 --display :0
"""

import argparse
import asyncio
import json
import sys
import time

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstWebRTC", "1.0")
gi.require_version("GstSdp", "1.0")
from gi.repository import Gst, GstSdp, GstWebRTC  # noqa: E402

import websockets  # noqa: E402

Gst.init(None)


def dumps(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"))


def scaled_size(width, height, max_width):
    if max_width is None or width <= max_width:
        return width, height
    h = height * max_width // width
    return max_width, h - (h % 2)


class AnchorSender:
    def __init__(self, server_url, code, display, screen_size, max_width=None, fps=15, bitrate=8_000_000):
        self.server_url = server_url
        self.code = code
        self.display = display
        self.screen_size = screen_size
        self.max_width = max_width
        self.fps = fps
        self.bitrate = bitrate
        self.pipe = None
        self.webrtc = None
        self.ws = None
        self.loop = None
        self.peered = False
        self.ice_servers = None
        self.ended = asyncio.Event()
        self.sharing_at = None
        self.errors = []

    # ---- pipeline ---------------------------------------------------------------
    def _build(self):
        w, h = scaled_size(*self.screen_size, self.max_width)
        scale = ""
        if (w, h) != tuple(self.screen_size):
            scale = f"videoscale method=lanczos ! video/x-raw,width={w},height={h} ! "
        desc = (
            f'ximagesrc display-name={self.display} use-damage=false show-pointer=true ! '
            f"video/x-raw,framerate={self.fps}/1 ! queue max-size-buffers=1 leaky=downstream ! "
            f"videoconvert ! {scale}video/x-raw,format=I420 ! "
            # The program's encoder settings, so that the two differ in how they are built,
            # not in what the encoder is asked to do.
            f"openh264enc bitrate={self.bitrate} max-bitrate={self.bitrate} rate-control=bitrate "
            f"complexity=medium gop-size={self.fps} enable-frame-skip=true usage-type=camera "
            "slice-mode=n-slices num-slices=1 multi-thread=0 ! "
            "video/x-h264,profile=constrained-baseline,stream-format=byte-stream,alignment=au ! "
            "rtph264pay config-interval=-1 aggregate-mode=zero-latency ! "
            "application/x-rtp,media=video,encoding-name=H264,payload=125,clock-rate=90000 ! "
            "webrtcbin name=sendrecv bundle-policy=max-bundle"
        )
        self.pipe = Gst.parse_launch(desc)
        self.webrtc = self.pipe.get_by_name("sendrecv")
        for entry in self.ice_servers or []:
            for url in entry.get("urls", []):
                if url.startswith("stun:"):
                    self.webrtc.set_property("stun-server", "stun://" + url[5:])
                elif url.startswith("turn:"):
                    user = entry.get("username") or ""
                    cred = entry.get("credential") or ""
                    self.webrtc.emit("add-turn-server", "turn://%s:%s@%s" % (user, cred, url[5:]))
        self.webrtc.connect("on-negotiation-needed", self._on_negotiation_needed)
        self.webrtc.connect("on-ice-candidate", self._on_ice_candidate)
        self.pipe.set_state(Gst.State.PLAYING)
        trans = self.webrtc.emit("get-transceiver", 0)
        if trans is not None:
            trans.set_property("do-nack", True)

    def _signal(self, payload):
        # Runs on GStreamer's threads: hand the payload to the asyncio loop.
        self.loop.call_soon_threadsafe(
            asyncio.ensure_future, self._send({"type": "signal", "payload": payload})
        )

    def _on_negotiation_needed(self, element):
        promise = Gst.Promise.new_with_change_func(self._on_offer_created, element, None)
        element.emit("create-offer", None, promise)

    def _on_offer_created(self, promise, element, _):
        reply = promise.get_reply()
        offer = reply.get_value("offer")
        element.emit("set-local-description", offer, Gst.Promise.new())
        self._signal({"sdp": {"sdp": offer.sdp.as_text(), "type": "offer"}})
        self.sharing_at = time.monotonic()

    def _on_ice_candidate(self, element, mline, candidate):
        self._signal({"candidate": {"candidate": candidate, "sdpMLineIndex": mline, "sdpMid": ""}})

    def _apply_answer(self, sdp_text):
        ok, sdp = GstSdp.SDPMessage.new_from_text(sdp_text)
        if ok != GstSdp.SDPResult.OK:
            self.errors.append("answer did not parse")
            return
        answer = GstWebRTC.WebRTCSessionDescription.new(GstWebRTC.WebRTCSDPType.ANSWER, sdp)
        self.webrtc.emit("set-remote-description", answer, Gst.Promise.new())

    # ---- signalling ---------------------------------------------------------------
    async def _send(self, value):
        try:
            await self.ws.send(dumps(value))
        except websockets.ConnectionClosed:
            pass

    async def run(self):
        self.loop = asyncio.get_running_loop()
        self.ws = await websockets.connect(self.server_url, max_size=64 * 1024 * 1024, ping_interval=None)
        await self._send({"type": "join", "code": self.code, "role": "agent", "controllable": True})
        try:
            async for text in self.ws:
                try:
                    msg = json.loads(text)
                except ValueError:
                    continue
                kind = msg.get("type") if isinstance(msg, dict) else None
                if kind == "peered":
                    self.peered = True
                    await self._send({"type": "consent", "granted": True})
                elif kind == "ice_servers":
                    self.ice_servers = msg.get("servers") or []
                elif kind == "signal" and self.webrtc is not None:
                    payload = msg.get("payload")
                    if isinstance(payload, dict) and "sdp" in payload:
                        self._apply_answer(payload["sdp"]["sdp"])
                    elif isinstance(payload, dict) and isinstance(payload.get("candidate"), dict):
                        c = payload["candidate"]
                        if c.get("candidate"):
                            self.webrtc.emit("add-ice-candidate", c.get("sdpMLineIndex") or 0, c["candidate"])
                elif kind in ("peer_left", "error"):
                    break
                if self.peered and self.ice_servers is not None and self.pipe is None:
                    self._build()
        except websockets.ConnectionClosed:
            pass
        finally:
            self.stop()
            self.ended.set()

    def stop(self):
        if self.pipe is not None:
            self.pipe.set_state(Gst.State.NULL)
            self.pipe = None

    async def close(self):
        self.stop()
        if self.ws is not None:
            await self.ws.close()


async def _main(args):
    w, h = (int(v) for v in args.size.split("x"))
    sender = AnchorSender(args.server, args.code, args.display, (w, h), max_width=args.max_width)
    await sender.run()


if __name__ == "__main__":
    p = argparse.ArgumentParser(description="GStreamer reference sender")
    p.add_argument("server")
    p.add_argument("code")
    p.add_argument("--display", default=":0")
    p.add_argument("--size", default="1920x1080", help="the X screen's size")
    p.add_argument("--max-width", type=int, help="scale wider screens down to this width")
    try:
        asyncio.run(_main(p.parse_args()))
    except KeyboardInterrupt:
        sys.exit(0)

#!/usr/bin/python3
"""The far side of the transport's real-peer test: an aiortc peer that answers the offer and
reports what it decodes. It speaks JSON lines on stdin/stdout with the test, which relays
between it and the peer connection under test (trickle ICE both ways):

  agent.py [--payload-type N] [--unforgiving]
    --payload-type N  answers the H.264 codec the sender offers (packetization-mode 1, profile
                      42e01f) under payload type N, and nothing else
    --unforgiving     refuses a candidate that comes before the offer, as a browser's
                      addIceCandidate does ({"refused": text}), and keeps its own candidates to
                      itself: the connection forms from the offerer's candidates alone

  in:  {"offer": sdp} {"candidate": text, "sdpMid": mid, "sdpMLineIndex": n} {"pli": true}
       {"drop": count} (loses the next `count` RTP packets before decryption) {"quit": true}
  out: {"answer": sdp} (no candidates inside) {"candidate": text, "sdpMid": mid,
       "sdpMLineIndex": n} {"state": name} {"frame": [width, height, [r, g, b]]}
       {"dropped": [ssrc, [sequence numbers]]} {"resent": [ssrc, sequence, payload type]}
       {"payload_type": n} (the first RTP packet of each payload type on the wire)
       {"refused": text} {"error": text}
"""

import argparse
import asyncio
import json
import os
import sys

import aioice
import aiortc.rtcrtpreceiver as receiver_module
from aiortc import RTCPeerConnection, RTCSessionDescription
from aiortc.sdp import candidate_from_sdp

sys.path.insert(
    0, os.path.join(os.path.dirname(os.path.abspath(__file__)), *[".."] * 4, "tests", "system")
)
from aiortc_jitter import install_video_jitter_buffer  # noqa: E402

# Room for the keyframes of a busy picture.
install_video_jitter_buffer(2048)

# Packets lost on purpose on the way in (before decryption, as on a lossy path): one that
# arrives decrypted later was resent (aiortc's receiver asks for it with a NACK).
LOSE = {"count": 0, "ssrc": None, "lost": []}
LOST = set()
SEEN_PAYLOAD_TYPES = set()
_ice_recv = aioice.Connection.recv


async def _lossy_recv(self):
    while True:
        data = await _ice_recv(self)
        rtp = len(data) >= 12 and 127 < data[0] < 192 and not 192 <= data[1] <= 223
        if rtp and data[1] & 0x7F not in SEEN_PAYLOAD_TYPES:
            SEEN_PAYLOAD_TYPES.add(data[1] & 0x7F)
            emit({"payload_type": data[1] & 0x7F})
        if not rtp or LOSE["count"] == 0:
            return data
        ssrc = int.from_bytes(data[8:12], "big")
        sequence = int.from_bytes(data[2:4], "big")
        LOSE["count"] -= 1
        LOSE["ssrc"] = ssrc
        LOSE["lost"].append(sequence)
        LOST.add((ssrc, sequence))
        if LOSE["count"] == 0:
            emit({"dropped": [ssrc, LOSE["lost"]]})


_handle_rtp_packet = receiver_module.RTCRtpReceiver._handle_rtp_packet


async def _watching_rtp_packet(self, packet, arrival_time_ms):
    key = (packet.ssrc, packet.sequence_number)
    if key in LOST:
        LOST.discard(key)
        emit({"resent": [packet.ssrc, packet.sequence_number, packet.payload_type]})
    await _handle_rtp_packet(self, packet, arrival_time_ms)


aioice.Connection.recv = _lossy_recv
receiver_module.RTCRtpReceiver._handle_rtp_packet = _watching_rtp_packet


def emit(value):
    sys.stdout.write(json.dumps(value) + "\n")
    sys.stdout.flush()


def split_candidates(sdp):
    """The answer without its candidate lines, and those candidates."""
    kept, candidates = [], []
    for line in sdp.split("\r\n"):
        if line.startswith("a=candidate:"):
            candidates.append(line[2:])
        elif line != "a=end-of-candidates":
            kept.append(line)
    return "\r\n".join(kept), candidates


async def consume(track):
    while True:
        try:
            frame = await track.recv()
        except Exception:
            return
        rgb = frame.to_ndarray(format="rgb24")
        h, w = rgb.shape[0], rgb.shape[1]
        centre = [int(c) for c in rgb[h // 2, w // 2]]
        emit({"frame": [frame.width, frame.height, centre]})


def renumber_track_codec(transceiver, payload_type):
    """Keeps only the sender's H.264 codec (packetization-mode 1, profile 42e01f), under
    `payload_type`: the answer and the receiver both use that number."""
    for codec in transceiver._codecs:
        params = codec.parameters
        if (codec.mimeType.lower() == "video/h264"
                and str(params.get("packetization-mode")) == "1"
                and str(params.get("profile-level-id", "")).lower() == "42e01f"):
            codec.payloadType = payload_type
            transceiver._codecs = [codec]
            return
    raise RuntimeError("the offer holds no H.264 42e01f with packetization-mode 1")


async def main():
    options = argparse.ArgumentParser()
    options.add_argument("--payload-type", type=int)
    options.add_argument("--unforgiving", action="store_true")
    args = options.parse_args()
    pc = RTCPeerConnection()
    mid = None
    pending = []
    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)

    @pc.on("track")
    def on_track(track):
        asyncio.ensure_future(consume(track))

    @pc.on("connectionstatechange")
    def on_state():
        emit({"state": pc.connectionState})

    async def add_candidate(message):
        text = message["candidate"]
        candidate = candidate_from_sdp(text.split(":", 1)[1])
        # The offerer sends no media id; its one media section is the first.
        candidate.sdpMid = message.get("sdpMid") or mid
        candidate.sdpMLineIndex = message.get("sdpMLineIndex")
        await pc.addIceCandidate(candidate)

    while True:
        line = await reader.readline()
        if not line:
            break
        message = json.loads(line)
        try:
            if "offer" in message:
                await pc.setRemoteDescription(RTCSessionDescription(message["offer"], "offer"))
                mid = pc.getTransceivers()[0].mid
                if args.payload_type is not None:
                    renumber_track_codec(pc.getTransceivers()[0], args.payload_type)
                await pc.setLocalDescription(await pc.createAnswer())
                answer, candidates = split_candidates(pc.localDescription.sdp)
                emit({"answer": answer})
                for text in candidates if not args.unforgiving else []:
                    emit({"candidate": text, "sdpMid": mid, "sdpMLineIndex": 0})
                for queued in pending:
                    await add_candidate(queued)
                pending.clear()
            elif "candidate" in message:
                if mid is None and args.unforgiving:
                    emit({"refused": message["candidate"]})
                elif mid is None:
                    pending.append(message)
                else:
                    await add_candidate(message)
            elif "pli" in message:
                receiver = pc.getReceivers()[0]
                for source in receiver.getSynchronizationSources():
                    await receiver._send_rtcp_pli(source.source)
                    break
                else:
                    emit({"error": "no source to ask for a keyframe"})
            elif "drop" in message:
                LOSE["lost"] = []
                LOSE["count"] = int(message["drop"])
            elif "quit" in message:
                break
        except Exception as error:  # reported to the test, which fails on it
            emit({"error": repr(error)})
    await pc.close()


asyncio.run(main())

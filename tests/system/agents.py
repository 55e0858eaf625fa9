"""One interface over the two agents, so that every scenario runs with either."""

import asyncio
import time

from aiortc_agent import FEEDBACK, AiortcAgent, close_to
from browser_agent import BrowserAgent, browser_missing

KINDS = ("aiortc", "browser")


def missing(kind):
    return browser_missing() if kind == "browser" else None


class Agent:
    def __init__(self, kind, server, code, unforgiving=False, payload_type=None):
        """unforgiving: refuses candidates that come before the offer and keeps its own back;
        payload_type: answers the customer's H.264 codec under this number alone."""
        self.kind = kind
        self.server = server
        self.code = code
        options = dict(unforgiving=unforgiving, payload_type=payload_type)
        if kind == "aiortc":
            self.impl = AiortcAgent(server.ws_url, code=code, **options)
        else:
            self.impl = BrowserAgent(server.agent_page_url, code=code, **options)
        self._feedback_base = dict(FEEDBACK)

    async def start(self):
        return await self.impl.start()

    # ---- video -------------------------------------------------------------------
    async def frames(self):
        if self.kind == "aiortc":
            return self.impl.frames
        return await self.impl.eval("agent.frames")

    async def pixel(self, fx, fy):
        if self.kind == "aiortc":
            return self.impl.pixel(fx, fy)
        return await self.impl.pixel(fx, fy)

    async def size(self):
        if self.kind == "aiortc":
            p = self.impl.latest
            return (p.width, p.height) if p else None
        v = await self.impl.eval("agent.size()")
        return tuple(v) if v and v[0] else None

    async def wait_first_frame(self, timeout):
        """Waits for the first decoded picture; returns the monotonic time it came (this process's
        clock for aiortc, the time it was seen for the browser)."""
        if self.kind == "aiortc":
            pic = await self.impl.wait_picture(lambda p: True, timeout)
            return pic.arrived
        await self.impl.wait_until("agent.frames > 0", timeout, interval=0.02)
        return time.monotonic()

    async def wait_pixel(self, fx, fy, want, timeout, tol=40):
        """Waits until the decoded picture shows colour want at (fx, fy)."""
        if self.kind == "aiortc":
            try:
                pic = await self.impl.wait_picture(lambda p: close_to(p.pixel(fx, fy), want, tol), timeout)
            except asyncio.TimeoutError:
                raise TimeoutError("aiortc agent: pixel at (%.2f, %.2f) is %s, not %s"
                                   % (fx, fy, self.impl.pixel(fx, fy), want)) from None
            return pic.pixel(fx, fy)
        deadline = time.monotonic() + timeout
        last = None
        while time.monotonic() < deadline:
            last = await self.impl.pixel(fx, fy)
            if last is not None and close_to(last, want, tol):
                return last
            await asyncio.sleep(0.03)
        raise TimeoutError("%s agent: pixel at (%.2f, %.2f) is %s, not %s" % (self.kind, fx, fy, last, want))

    async def wait_more_frames(self, count, timeout):
        start = await self.frames()
        deadline = time.monotonic() + timeout
        while True:
            now = await self.frames()
            if now >= start + count:
                return now - start
            if time.monotonic() > deadline:
                raise TimeoutError("%s agent: %d of %d more frames in %.1f s" % (self.kind, now - start, count, timeout))
            await asyncio.sleep(0.03)

    async def longest_gap(self, since):
        """Longest time between two decoded frames since the monotonic time since (seconds)."""
        if self.kind == "aiortc":
            return self.impl.longest_gap(since)
        # The page's clock: measure the offset once.
        page_now = await self.impl.eval("performance.now()")
        offset = time.monotonic() - page_now / 1000.0
        gap = await self.impl.eval("agent.longestGap(%r)" % ((since - offset) * 1000.0))
        return None if gap is None else gap / 1000.0

    async def feedback(self):
        """The agent's keyframe and retransmission requests so far."""
        if self.kind == "aiortc":
            return {k: FEEDBACK[k] - self._feedback_base.get(k, 0) for k in FEEDBACK}
        s = await self.impl.eval("agent.stats()") or {}
        return {
            "pli": s.get("pliCount", 0),
            "nack": s.get("nackCount", 0),
            "lost": s.get("packetsLost", 0),
            "received": s.get("packetsReceived", 0),
            "retransmitted": s.get("retransmittedPacketsReceived", 0),
            "freezes": s.get("freezeCount", 0),
        }

    async def request_keyframe(self):
        """Sends one picture loss indication (aiortc only; a browser decides for itself)."""
        receiver = self.impl.pc.getReceivers()[0]
        ssrc = next(iter(receiver._RTCRtpReceiver__remote_streams))
        await receiver._send_rtcp_pli(ssrc)

    # ---- signalling -----------------------------------------------------------------
    async def send_input(self, event):
        await self.impl.send_input(event)

    async def flood(self, count):
        """count mouse moves over a grid of the screen, as fast as the agent can send them."""
        if self.kind == "aiortc":
            for i in range(count):
                await self.impl.send_input({"kind": "mouse_move", "x": (i % 100) / 100, "y": (i // 100 % 100) / 100})
            return count
        return await self.impl.eval("agent.flood(%d)" % count, timeout=120)

    async def send_raw(self, text):
        if self.kind == "aiortc":
            await self.impl.send(text)
        else:
            import json
            await self.impl.eval("agent.sendRaw(%s)" % json.dumps(text), timeout=60)

    async def control(self, action, **kw):
        await self.impl.control(action, **kw)

    async def leave(self):
        await self.impl.leave()

    async def customer_joined(self):
        if self.kind == "aiortc":
            return self.impl.customer_joined.is_set()
        return bool(await self.impl.eval("agent.customerJoined"))

    async def customer_left(self):
        if self.kind == "aiortc":
            for m in self.impl.inbox:
                if m.get("type") == "customer_left":
                    return m.get("reason")
            return None
        return await self.impl.eval("agent.customerLeft")

    async def refused_candidates(self):
        """The customer's candidates the agent refused for coming before the offer."""
        if self.kind == "aiortc":
            return [c.get("candidate") for c in self.impl.refused]
        return await self.impl.eval("agent.refused")

    async def received_payload_types(self):
        """The payload types of the video received (aiortc: of every RTP packet; a browser
        names the one of the codec it decodes)."""
        if self.kind == "aiortc":
            return sorted(self.impl.payload_types)
        s = await self.impl.eval("agent.stats()") or {}
        return [s["payloadType"]] if s.get("payloadType") is not None else []

    async def offer_sdp(self):
        if self.kind == "aiortc":
            return self.impl.offer_sdp
        return await self.impl.eval("agent.offerSdp")

    async def close(self):
        await self.impl.close()

#!/usr/bin/python3
"""End to end: the real program under an Xvfb of its own, a test signalling server and an
aiortc agent, all inside a network namespace of the test's own (nothing leaves the machine).

The program joins with the code typed into its window, the agent is paired, the program
offers, the agent answers, candidates trickle both ways through the server, the agent decodes
the screen at its size and colours, a picture loss indication from the agent brings a
keyframe, and the window's stop button sends leave and stops the video.

    tests/e2e/streaming_e2e.py --program build/helper/src/main/tavik-remote
    tests/e2e/streaming_e2e.py --program build-windows/dist/tavik-remote.exe --wine
With --wine the Windows program runs under Wine in a prefix of this run's own, copied from the
one tests/system/wine.py prepares, without GStreamer's variables; its log is then in the Wine
user's temporary folder. Needs root (unshare -n). Exit code 0 passed, 1 failed, 77 skipped.
"""

import argparse
import asyncio
import glob
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

import websockets
from aiortc import RTCPeerConnection, RTCSessionDescription
from aiortc.sdp import candidate_from_sdp

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "system"))
from aiortc_jitter import install_video_jitter_buffer  # noqa: E402

ADDRESS = "10.77.0.1"
NETNS_MARK = "NORV_E2E_NETNS"
CODE = "123456"
SCREEN = (1280, 720)
# The four quadrants of the desktop, each its own colour.
QUADRANTS = {(0, 0): (208, 40, 24), (1, 0): (24, 160, 48), (0, 1): (32, 64, 208), (1, 1): (224, 192, 32)}

install_video_jitter_buffer(4096)


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def reexec_in_netns():
    if os.environ.get(NETNS_MARK) == "1":
        return
    if os.geteuid() != 0:
        print("skipped: the test needs root for its own network namespace")
        sys.exit(77)
    setup = ("set -e; ip link set lo up; ip link add v0 type veth peer name v1; "
             f"ip addr add {ADDRESS}/24 dev v0; ip link set v0 up; ip link set v1 up; "
             'exec "$@"')
    env = dict(os.environ, **{NETNS_MARK: "1"})
    os.execvpe("unshare", ["unshare", "-n", "--", "/bin/sh", "-c", setup, "sh",
                           sys.executable, *sys.argv], env)


class Processes:
    def __init__(self):
        self.items = []

    def start(self, argv, **kw):
        p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, start_new_session=True, **kw)
        self.items.append(p)
        return p

    def stop_all(self):
        for p in reversed(self.items):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(3)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()


def start_xvfb(procs):
    for _ in range(50):
        number = random.randint(500, 899)
        if not os.path.exists(f"/tmp/.X11-unix/X{number}") and not os.path.exists(f"/tmp/.X{number}-lock"):
            break
    display = f":{number}"
    procs.start(["Xvfb", display, "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24", "-noreset",
                 "-nolisten", "tcp"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while not os.path.exists(f"/tmp/.X11-unix/X{number}"):
        check(time.monotonic() < deadline, "Xvfb did not start")
        time.sleep(0.05)
    return display


def paint_desktop(display, workdir):
    """Paints the root window in four coloured quadrants (ImageMagick)."""
    w, h = SCREEN[0] // 2, SCREEN[1] // 2
    hexes = {k: "#%02x%02x%02x" % v for k, v in QUADRANTS.items()}
    picture = os.path.join(workdir, "desktop.png")
    subprocess.run(["convert", "-size", f"{w}x{h}", f"xc:{hexes[(0, 0)]}", f"xc:{hexes[(1, 0)]}",
                    "+append", "(", "-size", f"{w}x{h}", f"xc:{hexes[(0, 1)]}",
                    f"xc:{hexes[(1, 1)]}", "+append", ")", "-append", picture], check=True)
    subprocess.run(["display", "-window", "root", picture], env=dict(os.environ, DISPLAY=display),
                   timeout=10)


def xdotool(display, *args):
    out = subprocess.run(["xdotool", *map(str, args)], env=dict(os.environ, DISPLAY=display),
                         capture_output=True, text=True, timeout=10)
    check(out.returncode == 0, "xdotool %s: %s" % (" ".join(map(str, args)), out.stderr))
    return out.stdout


def window_geometry(display, window):
    out = xdotool(display, "getwindowgeometry", "--shell", window)
    g = dict(line.split("=") for line in out.split())
    return int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])


def window_pixels(display, window):
    """The window's picture as (width, height, rgb bytes): the root window's pixels there (a
    GL window's own contents do not read back under Xvfb)."""
    x, y, w, h = window_geometry(display, window)
    out = subprocess.run(["import", "-window", "root", "-crop", f"{w}x{h}+{x}+{y}", "-depth", "8", "ppm:-"],
                         env=dict(os.environ, DISPLAY=display), capture_output=True, timeout=10)
    check(out.returncode == 0, "import failed")
    data = out.stdout
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[pos + 1:]


def find_stop_button(display, window):
    """The centre of the only button on the sharing screen: the tallest run of one colour,
    other than the background, down the window's middle column."""
    width, height, rgb = window_pixels(display, window)
    x = width // 2

    def at(y):
        i = (y * width + x) * 3
        return tuple(rgb[i:i + 3])

    background = at(height - 2)
    best, run_start = (0, 0), None
    for y in range(height):
        colour = at(y)
        same = run_start is not None and colour == at(run_start)
        if not same:
            if run_start is not None and at(run_start) != background:
                best = max(best, (y - run_start, run_start))
            run_start = y
    length, top = best
    if length < 20:
        shot = os.path.join(tempfile.gettempdir(), "norv-e2e-window.ppm")
        with open(shot, "wb") as f:
            f.write(b"P6 %d %d 255\n" % (width, height) + rgb)
        raise Failure("no stop button on the sharing screen (window picture: %s)" % shot)
    return x, top + length // 2


class Agent:
    """The support agent's peer: answers the offer and decodes the video."""

    def __init__(self):
        self.pc = RTCPeerConnection()
        self.frames = []  # (decoded at, width, height, key_frame, quadrant colours, RTP timestamp)
        self.mid = None
        self.pending = []
        self.pc.on("track", lambda track: asyncio.ensure_future(self._consume(track)))

    async def _consume(self, track):
        while True:
            try:
                frame = await track.recv()
            except Exception:
                return
            rgb = frame.to_ndarray(format="rgb24")
            h, w = rgb.shape[0], rgb.shape[1]
            colours = {k: tuple(int(c) for c in rgb[int(h * (0.1 + 0.8 * k[1])), int(w * (0.1 + 0.8 * k[0]))])
                       for k in QUADRANTS}
            self.frames.append((time.monotonic(), frame.width, frame.height, frame.key_frame, colours, frame.pts))

    def captured_after(self, moment):
        """The frames the program captured after a moment. A frame is decoded after the agent's
        own queue, which grows on a loaded machine; its RTP timestamp (90 kHz, from the capture
        time) does not lag: the least-delayed frame ties the two clocks."""
        first = self.frames[0][5]
        since = [((f[5] - first) % 2**32) / 90000 for f in self.frames]
        offset = min(f[0] - s for f, s in zip(self.frames, since))
        return [f for f, s in zip(self.frames, since) if offset + s > moment]

    async def answer(self, sdp):
        await self.pc.setRemoteDescription(RTCSessionDescription(sdp, "offer"))
        self.mid = self.pc.getTransceivers()[0].mid
        await self.pc.setLocalDescription(await self.pc.createAnswer())
        kept, candidates = [], []
        for line in self.pc.localDescription.sdp.split("\r\n"):
            if line.startswith("a=candidate:"):
                candidates.append(line[2:])
            elif line != "a=end-of-candidates":
                kept.append(line)
        for queued in self.pending:
            await self.add_candidate(queued)
        self.pending.clear()
        return "\r\n".join(kept), candidates

    async def add_candidate(self, c):
        if self.mid is None:
            self.pending.append(c)
            return
        candidate = candidate_from_sdp(c["candidate"].split(":", 1)[1])
        candidate.sdpMid = c.get("sdpMid") or self.mid
        candidate.sdpMLineIndex = c.get("sdpMLineIndex")
        await self.pc.addIceCandidate(candidate)

    async def request_keyframe(self):
        receiver = self.pc.getReceivers()[0]
        sources = receiver.getSynchronizationSources()
        check(sources, "the agent has no source to ask a keyframe of")
        await receiver._send_rtcp_pli(sources[0].source)


class Server:
    """The signalling server's part of one session: pairs the agent once the program joins,
    sends an empty ICE server list after consent, relays the signal payloads."""

    def __init__(self, agent):
        self.agent = agent
        self.messages = []  # (arrival, message) from the program
        self.ws = None

    def diag_lines(self):
        return [m["msg"] for _, m in self.messages if m.get("type") == "diag"]

    def received(self, kind):
        return [(t, m) for t, m in self.messages if m.get("type") == kind]

    async def handler(self, ws, path=None):
        self.ws = ws
        try:
            await self._serve(ws)
        except websockets.ConnectionClosed:
            pass  # the program ends without a close frame

    async def _serve(self, ws):
        async for text in ws:
            message = json.loads(text)
            self.messages.append((time.monotonic(), message))
            kind = message.get("type")
            if kind == "join":
                await ws.send(json.dumps({"type": "peered", "peer": "agent", "polite": True}))
            elif kind == "consent":
                await ws.send(json.dumps({"type": "ice_servers", "servers": []}))
            elif kind == "signal":
                payload = message["payload"]
                if "sdp" in payload:
                    answer, candidates = await self.agent.answer(payload["sdp"]["sdp"])
                    await ws.send(json.dumps({"type": "signal", "payload": {
                        "sdp": {"sdp": answer, "type": "answer"}}}))
                    for text in candidates:
                        await ws.send(json.dumps({"type": "signal", "payload": {"candidate": {
                            "candidate": text, "sdpMid": self.agent.mid, "sdpMLineIndex": 0}}}))
                elif "candidate" in payload:
                    await self.agent.add_candidate(payload["candidate"])


async def wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise Failure(what)
        await asyncio.sleep(0.05)


def close_to(colour, want, tolerance=40):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, want))


class Program:
    """How the program is started: directly, or the Windows program under Wine in a prefix of
    the run's own (wine.Prefix, made once the display is there)."""

    def __init__(self, path, wine=False):
        self.path = os.path.abspath(path)
        self.wine = wine
        self.prefix = None

    def argv(self):
        return self.prefix.command(self.path) if self.prefix else [self.path]

    def environment(self, env):
        return self.prefix.environment(env) if self.prefix else env

    def log_folder(self, workdir):
        return self.prefix.temp_dir if self.prefix else workdir

    def window_timeout(self):
        return 45 if self.wine else 15


async def scenario(program, procs, workdir, show_log):
    display = start_xvfb(procs)
    paint_desktop(display, workdir)
    agent = Agent()
    server = Server(agent)
    try:
        if program.wine:
            import wine

            program.prefix = wine.Prefix(display)
        await run_session(program, procs, display, agent, server, workdir)
        if show_log:
            print_log(program.log_folder(workdir))
    except BaseException:
        print_log(program.log_folder(workdir))  # before the prefix, where it is, goes
        raise
    finally:
        procs.stop_all()
        if program.prefix:
            program.prefix.close()
        await agent.pc.close()


async def run_session(program, procs, display, agent, server, workdir):
    async with websockets.serve(server.handler, ADDRESS, 0) as ws_server:
        port = ws_server.sockets[0].getsockname()[1]
        env = dict(os.environ, DISPLAY=display, NORV_SERVER=f"ws://{ADDRESS}:{port}/ws",
                   TMPDIR=workdir)
        procs.start(program.argv(), env=program.environment(env), cwd=workdir,
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        window = None
        deadline = time.monotonic() + program.window_timeout()
        while window is None:
            check(time.monotonic() < deadline, "the program's window did not appear")
            out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "Tavik"],
                                 env=dict(os.environ, DISPLAY=display), capture_output=True, text=True)
            window = out.stdout.split()[0] if out.stdout.split() else None
            await asyncio.sleep(0.1)
        await asyncio.sleep(0.5)  # the first frames of the window
        # Centred, clear of the points where the quadrants' colours are read.
        xdotool(display, "windowmove", "--sync", window, (SCREEN[0] - 420) // 2, (SCREEN[1] - 340) // 2)
        xdotool(display, "windowfocus", "--sync", window)
        xdotool(display, "type", "--delay", "40", "--window", window, CODE)
        xdotool(display, "key", "--window", window, "Return")
        entered = time.monotonic()

        # Join, consent, offer, answer, candidates both ways, then video.
        await wait_for(lambda: server.received("join"), 10, "no join from the program")
        join = server.received("join")[0][1]
        check(join.get("code") == CODE, "join carries the typed code: %s" % join)
        await wait_for(lambda: server.received("consent"), 5, "no consent after peered")
        await wait_for(lambda: any("sdp" in m["payload"] for _, m in server.received("signal")),
                       10, "no offer")
        offer = next(m["payload"]["sdp"] for _, m in server.received("signal") if "sdp" in m["payload"])
        check(offer["type"] == "offer" and "a=candidate" not in offer["sdp"], "the offer is trickled")
        await wait_for(lambda: len(agent.frames) >= 10, 20, "the agent decoded fewer than 10 frames; "
                       "diag: %s" % server.diag_lines())
        local = [m for _, m in server.received("signal") if "candidate" in m["payload"]]
        check(local, "the program trickled no candidate")
        for m in local:
            c = m["payload"]["candidate"]
            check(c["sdpMid"] == "" and c["sdpMLineIndex"] == 0 and c["candidate"].startswith("candidate:"),
                  "candidate form: %s" % c)
        print("first decoded picture %.2f s after Enter" % (agent.frames[0][0] - entered))
        check("화면 전송 시작 (중계 서버 0개)" in server.diag_lines(), "no start-of-streaming line")
        check("WebRTC 연결 상태: connected" in server.diag_lines(), "no connected line")
        _, width, height, _, colours, _ = agent.frames[-1]
        check((width, height) == SCREEN, "decoded at %dx%d, not %dx%d" % (width, height, *SCREEN))
        for quadrant, want in QUADRANTS.items():
            check(close_to(colours[quadrant], want), "quadrant %s shows %s, not %s" % (quadrant, colours[quadrant], want))

        # A keyframe request from the agent: the program reports it and sends an IDR.
        asked = time.monotonic()
        await agent.request_keyframe()
        await wait_for(lambda: "키프레임 재요청 1회째 — 키프레임 발급" in server.diag_lines(), 5,
                       "no keyframe-request line; diag: %s" % server.diag_lines())
        await wait_for(lambda: any(t > asked and key for t, _, _, key, _, _ in agent.frames), 5,
                       "no keyframe after the request")

        # Stop from the window: leave goes out, capture stops within a frame or two.
        x, y = find_stop_button(display, window)
        wx, wy, _, _ = window_geometry(display, window)
        xdotool(display, "mousemove", wx + x, wy + y)
        xdotool(display, "click", "1")
        await wait_for(lambda: server.received("leave"), 5, "no leave after the stop button")
        left_at = server.received("leave")[0][0]
        await wait_for(lambda: "화면 캡처 스레드 종료 — 정상 종료(중단 요청)" in server.diag_lines(), 5,
                       "capture did not stop; diag: %s" % server.diag_lines())
        await asyncio.sleep(1.0)
        late = agent.captured_after(left_at + 0.3)
        check(len(late) <= 2, "%d frames were captured after leave" % len(late))
        if program.prefix:
            import wine

            # GStreamer keeps its registry in the user's temporary folder, nowhere else.
            temp = program.log_folder(workdir)
            check(os.path.exists(os.path.join(temp, "tavik-remote-gstreamer-1.0.bin")),
                  "no GStreamer registry in %s" % temp)
            elsewhere = glob.glob(os.path.join(wine.user_folder(program.prefix.path), "**", "registry.x86_64.bin"),
                                  recursive=True)
            check(not elsewhere, "GStreamer wrote a registry outside the temporary folder: %s" % elsewhere)


def print_log(folder):
    log = os.path.join(folder, "Tavik-remote.log")
    if os.path.exists(log):
        print("--- program log ---")
        print(open(log, encoding="utf-8", errors="replace").read()[-8000:])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--wine", action="store_true",
                        help="the program is the Windows one: run it under Wine, in a prefix of its own")
    parser.add_argument("--show-log", action="store_true", help="print the program's log")
    args = parser.parse_args()
    if args.program.lower().endswith(".exe") and not args.wine:
        parser.error("%s is a Windows program: add --wine" % args.program)
    for tool in ("Xvfb", "xdotool", "convert", "display", "import", "unshare", "ip"):
        if shutil.which(tool) is None:
            print("skipped: %s is not installed" % tool)
            sys.exit(77)
    reexec_in_netns()
    if args.wine:
        import wine

        why = wine.wine_missing()
        if why:
            print("skipped: %s" % why)
            sys.exit(77)
        wine.prepare()  # once per machine, outside the scenario's time
    procs = Processes()
    workdir = tempfile.mkdtemp(prefix="norv-e2e-")
    program = Program(args.program, args.wine)
    started = time.monotonic()
    try:
        asyncio.run(asyncio.wait_for(scenario(program, procs, workdir, args.show_log), 90))
        print("streaming end to end: 1 passed, 0 failed (%.1f s)" % (time.monotonic() - started))
        return 0
    except (Failure, asyncio.TimeoutError) as error:
        print("FAILED: %s" % (error or "time out"))
        return 1
    finally:
        procs.stop_all()
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""End-to-end scenarios: the real program under a private Xvfb, driven through its window with
xdotool, a test signalling server and a real WebRTC agent (aiortc or headless Chromium), all
inside a private network namespace.

    tests/system/run.py --list
    tests/system/run.py [--agent aiortc|browser|both] [--program linux|windows] [SCENARIO ...]

With --program windows the program is the Windows build run by Wine (wine.py), in the
scenarios marked [windows].

Exit status: 0 when every scenario run passed, 1 when one failed, 77 when all were skipped.
"""

import argparse
import asyncio
import faulthandler
import json
import os
import random
import re
import subprocess
import sys
import threading
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
import screens  # noqa: E402

CODE = "123456"
TYPED_CODE = "123-456"
SCREEN = (1920, 1080)
# Four quadrants of known colours on the root window, and the test window in the middle.
QUADRANTS = {
    (0.25, 0.25): (255, 0, 0),
    (0.75, 0.25): (0, 255, 0),
    (0.25, 0.75): (0, 0, 255),
    (0.75, 0.75): (255, 255, 255),
}
TESTWIN_RGB = (255, 255, 0)
TESTWIN_GEOMETRY = (760, 390, 400, 300)  # x, y, w, h: holds the screen's centre
WINDOW_AT = (40, 40)  # where the program's window is moved, inside the red quadrant
FIRST_FRAME_BOUND = 10.0  # seconds from Enter to the first decoded picture at the agent
FIRST_FRAME_BOUND_WINE = 20.0  # the same for the Windows program, which Wine makes slower

DISPLAY_TEXTS = {
    "no_such_code": "그런 지원 코드가 없습니다. 고객에게 다시 확인해 주세요",
    "already_paired": "이미 다른 상담원이 접속해 있는 세션입니다",
    "out_of_order": "잘못된 순서의 요청입니다",
    "consent_required": "고객이 아직 동의하지 않았습니다",
    "unavailable": "지금은 새 세션을 열 수 없습니다. 잠시 후 다시 시도해 주세요",
    "unauthorized": "상담원 비밀번호가 올바르지 않습니다",
}
TIMEOUT_TEXT = "연결하지 못했습니다. 번호가 맞는지 확인하고 다시 시도해 주세요"


class Skip(Exception):
    pass


class Failure(AssertionError):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


# ---- scenario registry ---------------------------------------------------------------------
SCENARIOS = {}


SCENARIO_BOUND = 150  # seconds a scenario may take, unless it names its own


def scenario(name, program=True, agents=("aiortc", "browser"), slow=False, windows=False,
             bound=SCENARIO_BOUND):
    """windows: the scenario also runs with the Windows program under Wine. bound: the
    seconds the whole scenario may take."""

    def wrap(fn):
        SCENARIOS[name] = dict(fn=fn, program=program, agents=agents, slow=slow, windows=windows,
                               bound=bound, doc=(fn.__doc__ or "").strip())
        return fn

    return wrap


# ---- the test window ---------------------------------------------------------------------------
class TestWindow:
    """A window that reports the input reaching it: an X window, or with the Windows program a
    Windows one under the same Wine (testwin_win.c), so that what SendInput makes is seen."""

    def __init__(self, procs, display, geometry, rgb, wine_prefix=None):
        x, y, w, h = geometry
        args = ["--geometry", f"{w}x{h}+{x}+{y}", "--colour", "#%02x%02x%02x" % rgb]
        if wine_prefix is None:
            argv, env, ready = [sys.executable, os.path.join(harness.HERE, "testwin.py"), *args], \
                dict(os.environ, DISPLAY=display), 10
        else:
            argv, env, ready = wine_prefix.command(wine_prefix.testwin_exe, *args), wine_prefix.env, 60
        self.proc = procs.start(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                encoding="utf-8")
        self.events = []
        self._cv = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()
        self.wait(lambda e: e["ev"] == "ready", ready)

    def _read(self):
        for line in self.proc.stdout:
            try:
                ev = json.loads(line)
            except ValueError:
                continue
            with self._cv:
                self.events.append(ev)
                self._cv.notify_all()

    def wait(self, pred, timeout):
        deadline = time.monotonic() + timeout
        with self._cv:
            while True:
                for e in self.events:
                    if pred(e):
                        return e
                left = deadline - time.monotonic()
                if left <= 0:
                    raise Failure("the test window saw no matching event; it saw %s" % self.events[-12:])
                self._cv.wait(left)

    async def await_event(self, pred, timeout):
        return await asyncio.get_running_loop().run_in_executor(None, self.wait, pred, timeout)

    def typed(self):
        with self._cv:
            return "".join(e.get("char", "") for e in self.events if e["ev"] == "key")


# ---- one scenario's world -------------------------------------------------------------------------
class World:
    def __init__(self, agent_kind, screen=SCREEN, program_kind="linux"):
        self.agent_kind = agent_kind
        self.program_kind = program_kind
        self.wine = None  # the scenario's Wine prefix, with the Windows program
        self.screen = screen
        self.procs = harness.Procs()
        self.display = None
        self.x = None
        self.server = None
        self.agent = None
        self.program = None
        self.testwin = None
        self.enter_at = None
        self.anchor = None
        self._anchor_task = None
        self.ca_file = None

    async def open(self, behaviour=None, testwin=True, host=True, agent_options=None, tls=False):
        """tls: the server also takes wss connections, with a certificate from a test CA
        (self.ca_file)."""
        from sigserver import SignalServer

        self.display = harness.start_xvfb(self.procs, *self.screen)
        self.x = harness.XDisplay(self.display)
        w, h = self.screen
        for (fx, fy), rgb in QUADRANTS.items():
            self.x.fill_root(int((fx - 0.25) * w), int((fy - 0.25) * h), w // 2, h // 2, rgb)
        if self.program_kind == "windows":
            import wine

            self.wine = wine.Prefix(self.display)
        if testwin:
            self.testwin = TestWindow(self.procs, self.display, TESTWIN_GEOMETRY, TESTWIN_RGB, self.wine)
        context = None
        if tls:
            import ssl

            _, self.ca_file, cert, key = harness.make_test_pki(self.procs, harness.NETNS_ADDR)
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(cert, key)
        self.server = await SignalServer(harness.NETNS_ADDR, 0, behaviour, tls=context).start()
        if host:
            from agents import Agent

            self.agent = Agent(self.agent_kind, self.server, CODE, **(agent_options or {}))
            await self.agent.start()

    def program_file(self, path):
        """A file's path as the program names it."""
        if self.wine is not None:
            import wine

            return wine.windows_path(path)
        return path

    def new_program(self, extra_env=None, url=None):
        """Starts the program (not waiting for its window)."""
        url = url or self.server.ws_url
        if self.wine is not None:
            import wine

            return wine.WineProgram(self.wine, self.procs, self.display, url, extra_env)
        return harness.Program(self.procs, self.display, url, extra_env)

    def start_program(self, extra_env=None, url=None):
        self.program = self.new_program(extra_env, url)
        self.program.wait_window()
        self.program.move(*WINDOW_AT)
        return self.program

    async def screen_is(self, name, timeout=10):
        deadline = time.monotonic() + timeout
        seen = None
        while time.monotonic() < deadline:
            seen = screens.classify(self.program.shot(self.x))
            if seen == name:
                return
            await asyncio.sleep(0.1)
        raise Failure("the window shows the %s screen, not %s" % (seen, name))

    async def submit_code(self, typed=TYPED_CODE):
        await self.screen_is("entry")
        box = screens.field(self.program.shot(self.x))
        check(box is not None, "the code-entry screen has its code field")
        fx, fy, fw, fh, _ = box
        self.program.click(fx + fw // 2, fy + fh // 2)
        self.program.type_code(typed)
        # All six digits reach the field (the connect button turns enabled) before Enter is
        # pressed: a key lost on its way into the window fails here, named, rather than as a
        # join that never came.
        deadline = time.monotonic() + 10
        while not screens.code_complete(shot := self.program.shot(self.x), box):
            if time.monotonic() > deadline:
                raise Failure("the typed code did not reach the code field whole (%d dark pixels "
                              "in it, the connect button %s)"
                              % (screens.field_ink(shot, box), screens.connect_button(shot, box)))
            await asyncio.sleep(0.05)
        self.enter_at = time.monotonic()
        self.program.press("Return")

    async def click_connect(self):
        """Clicks the connect button (below the code field)."""
        found = screens.connect_button(self.program.shot(self.x))
        check(found is not None, "the code-entry screen has its code field and connect button")
        bx, by, bw, bh, _ = found
        self.enter_at = time.monotonic()
        self.program.click(bx + bw // 2, by + bh // 2)

    async def share_anchor(self, timeout=15):
        """Starts the reference sender in place of the program and waits for its video."""
        from anchor_sender import AnchorSender

        self.anchor = AnchorSender(self.server.ws_url, CODE, self.display, self.screen)
        self._anchor_task = asyncio.ensure_future(self.anchor.run())
        await self.agent.wait_first_frame(timeout)

    async def share(self, extra_env=None):
        """Starts the program, types the code, and waits until the agent decodes the screen."""
        self.start_program(extra_env)
        await self.submit_code()
        await self.agent.wait_first_frame(FIRST_FRAME_BOUND if self.wine is None else FIRST_FRAME_BOUND_WINE)
        first = time.monotonic() - self.enter_at
        await self.screen_is("sharing")
        return first

    async def customer_messages(self, type_=None):
        return self.server.messages("customer", type_)

    async def wait_diag(self, line, timeout):
        try:
            await self.server.wait_for(lambda s: line in s.diag_lines(), timeout)
        except TimeoutError:
            raise Failure("no diagnostic line %r; the program sent %s" % (line, self.server.diag_lines()))

    async def frames_stop(self, within=5.0, quiet=1.0):
        """Checks that the agent's video stops: no new frame for quiet seconds, within within."""
        deadline = time.monotonic() + within
        last = await self.agent.frames()
        since = time.monotonic()
        while time.monotonic() < deadline:
            await asyncio.sleep(0.1)
            now = await self.agent.frames()
            if now != last:
                last, since = now, time.monotonic()
            elif time.monotonic() - since >= quiet:
                return
        raise Failure("the video did not stop (%d frames)" % last)

    async def close(self):
        if self.anchor is not None:
            await self.anchor.close()
            self._anchor_task.cancel()
        if self.agent is not None:
            try:
                await self.agent.close()
            except Exception:
                pass
        if self.x is not None:
            self.x.close()  # before the X server goes: Xlib ends the process on a lost display
        self.procs.stop_all()
        if self.wine is not None:
            self.wine.close()
        if self.server is not None:
            await self.server.stop()


    def describe(self):
        out = []
        if self.program is not None:
            out.append("program output:\n" + self.program.output())
            out.append("program log (end):\n" + self.program.log()[-3000:])
        if self.testwin is not None:
            out.append("test window events (end): %s" % self.testwin.events[-30:])
        if self.server is not None:
            out.append("customer frames: %s" % [r.text[:160] for r in self.server.frames("customer")][:40])
        return "\n".join(out)


async def check_picture(world, quadrants=True):
    """The decoded picture shows the quadrants and the test window at the centre."""
    agent = world.agent
    if quadrants:
        for (fx, fy), rgb in QUADRANTS.items():
            if (fx, fy) == (0.25, 0.25):
                fx, fy = 0.1, 0.45  # the program's window covers this quadrant's centre
            await agent.wait_pixel(fx, fy, rgb, 5)
    if world.testwin is not None:
        # Off the very centre, where the pointer starts and is drawn into the picture.
        await agent.wait_pixel(0.47, 0.47, TESTWIN_RGB, 5)


# ---- scenarios that need only the tools -----------------------------------------------------------
@scenario("server", program=False, agents=("none",))
async def scenario_server(world):
    """The test server pairs, relays, refuses and closes as the scenarios rely on."""
    import websockets
    from sigserver import Behaviour, SignalServer

    srv = await SignalServer("127.0.0.1", 0, Behaviour(ice_servers=[{"urls": ["stun:10.77.0.9:3478"]}])).start()
    world.server = srv

    async def recv(ws):
        return json.loads(await asyncio.wait_for(ws.recv(), 5))

    agent = await websockets.connect(srv.ws_url)
    await agent.send('{"type":"host","role":"console","code":"654321"}')
    check(await recv(agent) == {"type": "hosted", "code": "654321"}, "hosted with the asked code")

    stranger = await websockets.connect(srv.ws_url)
    await stranger.send('{"type":"join","code":"000000","role":"agent","controllable":true}')
    check(await recv(stranger) == {"type": "error", "error": {"code": "no_such_code"}}, "unknown code refused")

    customer = await websockets.connect(srv.ws_url)
    await customer.send('{"type":"join","code":"654321","role":"agent","controllable":true}')
    check(await recv(customer) == {"type": "peered", "peer": "console", "polite": False}, "peered first")
    check(await recv(customer) == {"type": "ice_servers", "servers": [{"urls": ["stun:10.77.0.9:3478"]}]},
          "then the configured ICE servers")
    check((await recv(agent))["type"] == "customer_joined", "the agent hears of the customer")

    second = await websockets.connect(srv.ws_url)
    await second.send('{"type":"join","code":"654321","role":"agent","controllable":true}')
    check(await recv(second) == {"type": "error", "error": {"code": "already_paired"}}, "second customer refused")

    await customer.send('{"type":"consent","granted":true}')
    check(await recv(agent) == {"type": "consent", "granted": True}, "consent reaches the agent")
    offer = {"sdp": {"sdp": "v=0\r\n", "type": "offer"}}
    await customer.send(json.dumps({"type": "signal", "payload": offer}))
    check(await recv(agent) == {"type": "signal", "payload": offer}, "offer relayed unchanged")
    cand = {"candidate": {"candidate": "candidate:1 1 UDP 1 10.77.0.1 9 typ host", "sdpMid": "0", "sdpMLineIndex": 0}}
    await agent.send(json.dumps({"type": "signal", "payload": cand}))
    check(await recv(customer) == {"type": "signal", "payload": cand}, "candidate relayed to the customer")
    ev = {"kind": "mouse_move", "x": 0.5, "y": 0.25}
    await agent.send(json.dumps({"type": "input", "event": ev}))
    check(await recv(customer) == {"type": "input", "event": ev}, "input relayed")
    await customer.send('{"type":"diag","msg":"상담원 연결됨"}')
    check(await recv(agent) == {"type": "diag", "msg": "상담원 연결됨"}, "diag relayed")
    for code in DISPLAY_TEXTS:
        await agent.send(json.dumps({"type": "control", "action": "error", "code": code}))
        check(await recv(customer) == {"type": "error", "error": {"code": code}}, "refusal %s played" % code)
    await agent.send(json.dumps({"type": "control", "action": "raw", "text": "x" * 1_000_000}))
    check(len(await customer.recv()) == 1_000_000, "a 1 MB raw frame passes")
    await agent.send('{"type":"control","action":"close"}')
    try:
        await asyncio.wait_for(customer.recv(), 5)
        raise Failure("the customer's socket stayed open")
    except websockets.ConnectionClosed:
        pass
    check(await recv(agent) == {"type": "customer_left", "reason": "closed"}, "the agent hears of the close")
    check(srv.messages("customer")[0]["type"] == "join" and len(srv.frames("customer")) >= 4,
          "customer frames recorded")
    for ws in (agent, stranger, second):
        await ws.close()

    for code in DISPLAY_TEXTS:
        srv.behaviour = Behaviour(refuse=code)
        c = await websockets.connect(srv.ws_url)
        await c.send('{"type":"join","code":"654321","role":"agent","controllable":true}')
        check(await recv(c) == {"type": "error", "error": {"code": code}}, "refuse mode %s" % code)
        await c.close()
    srv.behaviour = Behaviour(silent=True)
    a = await websockets.connect(srv.ws_url)
    await a.send('{"type":"host","role":"console","code":"111111"}')
    await recv(a)
    c = await websockets.connect(srv.ws_url)
    await c.send('{"type":"join","code":"111111","role":"agent","controllable":true}')
    try:
        await asyncio.wait_for(c.recv(), 0.5)
        raise Failure("the silent server answered the join")
    except asyncio.TimeoutError:
        pass
    await a.close()
    await c.close()


@scenario("anchor", program=False)
async def scenario_anchor(world):
    """The reference sender's video reaches the agent with the screen's colours."""
    await world.open(testwin=True)
    await world.share_anchor()
    await check_picture(world, quadrants=False)
    for (fx, fy), rgb in QUADRANTS.items():
        await world.agent.wait_pixel(fx, fy, rgb, 5)
    patch = world.x.patch(100, 100, 200, 200, (0, 255, 255))
    await world.agent.wait_pixel(200 / 1920, 200 / 1080, (0, 255, 255), 5)
    world.x.recolour(patch, (255, 0, 255))
    await world.agent.wait_pixel(200 / 1920, 200 / 1080, (255, 0, 255), 5)
    check(world.server.messages("customer")[0]["type"] == "join", "the sender joined first")


# ---- scenarios with the program ---------------------------------------------------------------------
@scenario("happy", windows=True)
async def scenario_happy(world):
    """Code typed, sharing, video at the agent, keyframe requests, pointer, click, wheel, keys,
    text, clipboard, stop button."""
    await world.open()
    first = await world.share()
    print("  first frame at the agent %.2f s after Enter" % first)
    srv = world.server
    joins = srv.frames("customer")
    check(joins[0].text == '{"type":"join","code":"123456","role":"agent","controllable":true}',
          "the first frame is the join: %r" % joins[0].text)
    check(srv.messages("customer", "consent") == [{"type": "consent", "granted": True}], "one consent")
    offers = [m["payload"] for m in srv.messages("customer", "signal") if "sdp" in m["payload"]]
    check(len(offers) == 1 and offers[0]["sdp"]["type"] == "offer", "one offer")
    sdp = offers[0]["sdp"]["sdp"]
    check("m=video" in sdp and "a=sendrecv" in sdp and "profile-level-id=42e01f" in sdp, "the offer's video section")
    check("m=audio" not in sdp and "m=application" not in sdp, "no audio, no data channel")
    cands = [m["payload"]["candidate"] for m in srv.messages("customer", "signal") if "candidate" in m["payload"]]
    check(any(harness.NETNS_ADDR in c["candidate"] for c in cands), "a host candidate on the namespace's address")
    for line in ("상담원 연결됨", "중계 서버 정보 수신: 0개", "화면 전송 시작 (중계 서버 0개)"):
        await world.wait_diag(line, 5)
    await world.wait_diag("WebRTC 연결 상태: connected", 10)
    await check_picture(world)
    if world.agent_kind == "aiortc":
        # Every request counts; the program reports the 1st and every 20th.
        for _ in range(20):
            await world.agent.request_keyframe()
            await asyncio.sleep(0.05)
        await world.wait_diag("키프레임 재요청 20회째 — 키프레임 발급", 5)
        await world.agent.wait_more_frames(3, 5)

    await check_input(world)

    # Stop from the window.
    shot = world.program.shot(world.x)
    stop = screens.button(shot)
    check(stop is not None, "the sharing screen has a stop button")
    bx, by, bw, bh, _ = stop
    world.program.click(bx + bw // 2, by + bh // 2)
    await srv.wait_for(lambda s: s.messages("customer", "leave"), 5)
    await world.screen_is("ended")
    await world.frames_stop()
    check(await world.agent.customer_left() in ("leave", "closed"), "the agent hears the customer leave")
    check(world.program.alive(), "the program still runs on the ended screen")


async def check_input(world):
    """Pointer, click, wheel, keys, text and clipboard from the agent reach the desktop."""
    agent = world.agent
    w, h = world.screen
    await agent.send_input({"kind": "mouse_move", "x": 0.5, "y": 0.5})
    await wait_pointer(world, (w // 2, h // 2))
    await agent.send_input({"kind": "mouse_down", "button": "left"})
    await agent.send_input({"kind": "mouse_up", "button": "left"})
    press = await world.testwin.await_event(lambda e: e["ev"] == "press", 5)
    check((press["button"], press["x"], press["y"]) == (1, w // 2, h // 2), "click at the centre: %s" % press)
    await world.testwin.await_event(lambda e: e["ev"] == "release" and e["button"] == 1, 5)
    await agent.send_input({"kind": "scroll", "dx": 0, "dy": 1})
    await world.testwin.await_event(lambda e: e["ev"] == "wheel" and e["button"] == 5, 5)
    for code in ("KeyQ", "Digit7"):
        await agent.send_input({"kind": "key_down", "code": code})
        await agent.send_input({"kind": "key_up", "code": code})
    await world.testwin.await_event(lambda e: e["ev"] == "key" and e["keysym"] == "q", 5)
    await world.testwin.await_event(lambda e: e["ev"] == "key" and e["keysym"] == "7", 5)
    await world.testwin.await_event(lambda e: e["ev"] == "keyup" and e["keysym"] == "7", 5)
    await check_text(world, "Hi é 한글")
    clip = "클립보드 — clipboard ✓"
    await agent.send_input({"kind": "set_clipboard", "text": clip})
    await wait_clipboard(world, clip)


@scenario("input")
async def scenario_input(world):
    """Input while paired but not streaming (no ICE servers sent): it reaches the desktop."""
    from sigserver import Behaviour

    await world.open(behaviour=Behaviour(send_ice=False))
    world.start_program()
    await world.submit_code()
    await world.wait_diag("상담원 연결됨", 10)
    await check_input(world)
    check(not [m for m in world.server.messages("customer", "signal")], "no offer without ICE servers")


async def check_text(world, text, expect=None):
    """A text event types exactly its characters into the window under the pointer (a line
    feed arrives as the Return key, whose character is a carriage return)."""
    expect = text if expect is None else expect
    before = len(world.testwin.typed())
    await world.agent.send_input({"kind": "text", "text": text})
    deadline = time.monotonic() + 8
    while world.testwin.typed()[before:] != expect and time.monotonic() < deadline:
        await asyncio.sleep(0.1)
    got = world.testwin.typed()[before:]
    check(got == expect, "typed text %r arrived as %r" % (text, got))


@scenario("text", windows=True)
async def scenario_text(world):
    """Typed texts (ASCII, Latin, Hangul, tab and line feed) arrive whole while streaming."""
    await world.open()
    await world.share()
    await world.agent.send_input({"kind": "mouse_move", "x": 0.5, "y": 0.5})
    await wait_pointer(world, (world.screen[0] // 2, world.screen[1] // 2))
    await world.agent.send_input({"kind": "mouse_down", "button": "left"})
    await world.agent.send_input({"kind": "mouse_up", "button": "left"})
    await world.testwin.await_event(lambda e: e["ev"] == "release", 5)
    for text in ("plain ascii 123", "Hi é 한글", "원격 지원 테스트", "a\tb"):
        await check_text(world, text)
    await check_text(world, "x\ny", expect="x\ry")


async def wait_pointer(world, want, timeout=5):
    deadline = time.monotonic() + timeout
    got = None
    while time.monotonic() < deadline:
        got = harness.pointer(world.display)
        if got == want:
            return
        await asyncio.sleep(0.05)
    raise Failure("the pointer is at %s, not %s" % (got, want))


async def wait_clipboard(world, want, timeout=10):
    deadline = time.monotonic() + timeout
    got = None
    while time.monotonic() < deadline:
        got = await asyncio.get_running_loop().run_in_executor(None, harness.clipboard, world.display)
        if got == want:
            return
        await asyncio.sleep(0.1)
    shown = got if got is None or len(got) < 80 else "%d characters" % len(got)
    raise Failure("the clipboard holds %r, not the text sent" % (shown,))


@scenario("agent-leaves", windows=True)
async def scenario_agent_leaves(world):
    """The agent leaves while sharing: the window shows the ended screen, the video stops.
    The server hands out one STUN server (nobody answers it in the namespace)."""
    from sigserver import Behaviour

    await world.open(behaviour=Behaviour(ice_servers=[{"urls": ["stun:%s:3478" % harness.NETNS_ADDR]}]),
                     testwin=False)
    await world.share()
    await world.wait_diag("중계 서버 정보 수신: 1개", 1)
    await world.wait_diag("화면 전송 시작 (중계 서버 1개)", 1)
    await world.agent.leave()
    await world.wait_diag("상담원이 나감", 5)
    await world.screen_is("ended")
    await world.frames_stop()
    check(not world.server.messages("customer", "leave"), "no leave after peer_left")
    check(world.program.alive(), "the program still runs")


def signal_kinds(world, side):
    """"offer", "answer" and "candidate", in the order the side sent its signals."""
    kinds = []
    for m in world.server.messages(side, "signal"):
        p = m.get("payload") or {}
        kinds.append(p["sdp"]["type"] if "sdp" in p else "candidate")
    return kinds


@scenario("unforgiving-agent")
async def scenario_unforgiving_agent(world):
    """An agent that applies every candidate as it comes (one before the offer is refused, as a
    browser refuses it) and keeps its own back: the video comes over the customer's candidates
    alone, and the offer goes before every one of them."""
    await world.open(agent_options=dict(unforgiving=True))
    try:
        await world.share()
    except (TimeoutError, asyncio.TimeoutError) as e:
        raise Failure("no video (%s); the agent refused %d candidates that came before the offer: %s"
                      % (e or "timed out", len(await world.agent.refused_candidates()), signal_kinds(world, "customer")))
    await check_picture(world)
    sent = signal_kinds(world, "customer")
    check(sent[0] == "offer" and sent.count("offer") == 1 and "candidate" in sent[1:],
          "one offer, then the candidates: %s" % sent)
    refused = await world.agent.refused_candidates()
    check(not refused, "the agent refused candidates: %s" % refused)
    check(signal_kinds(world, "agent") == ["answer"], "the agent sent its answer alone: %s" % signal_kinds(world, "agent"))


@scenario("renumbering-agent")
async def scenario_renumbering_agent(world):
    """An agent whose answer names the H.264 codec offered as 125 with payload type 99 and lists
    no other codec: the video comes under 99 and shows the screen."""
    await world.open(agent_options=dict(payload_type=99))
    try:
        await world.share()
    except (TimeoutError, asyncio.TimeoutError) as e:
        raise Failure("no video (%s); the agent received payload types %s"
                      % (e or "timed out", await world.agent.received_payload_types()))
    await check_picture(world)
    offer = next(m["payload"]["sdp"]["sdp"] for m in world.server.messages("customer", "signal")
                 if "sdp" in m["payload"])
    check("a=rtpmap:125 H264/90000" in offer, "the offer has H.264 as 125")
    answer = next(m["payload"]["sdp"]["sdp"] for m in world.server.messages("agent", "signal")
                  if "sdp" in m["payload"])
    video = next(l for l in answer.split("\r\n") if l.startswith("m=video "))
    check(video.split(" ")[3:] == ["99"], "the answer lists payload type 99 alone: %s" % video)
    pts = await world.agent.received_payload_types()
    check(pts == [99], "the video came under payload types %s, not 99" % pts)


@scenario("refusals", windows=True)
async def scenario_refusals(world):
    """Each of the six refusal codes shows its text in red on the code-entry screen; the agent
    waiting on the code never hears of the customer."""
    from sigserver import Behaviour

    await world.open(testwin=False)
    world.start_program()
    first = True
    for code, text in DISPLAY_TEXTS.items():
        world.server.behaviour = Behaviour(refuse=code)
        if first:
            await world.submit_code()
            first = False
        else:
            await world.screen_is("failed")
            await world.click_connect()  # the code is still in the field
        await world.wait_diag("서버 오류: " + text, 5)
        await world.screen_is("failed")
    joins = world.server.messages("customer", "join")
    check(len(joins) == len(DISPLAY_TEXTS), "one join per try (%d)" % len(joins))
    check(not await world.agent.customer_joined(), "the agent heard of a refused customer")
    check(world.program.alive(), "the program still runs")


async def wait_customer_left(world, timeout=5):
    deadline = time.monotonic() + timeout
    while True:
        reason = await world.agent.customer_left()
        if reason is not None or time.monotonic() > deadline:
            return reason
        await asyncio.sleep(0.05)


@scenario("close-window", windows=True)
async def scenario_close_window(world):
    """The window closed while sharing: the program ends at once with exit code 0 and the
    agent hears the customer leave."""
    await world.open(testwin=False)
    await world.share()
    world.program.close_window()
    code = world.program.wait_exit(10)
    check(code == 0, "the program ended with exit code %s: %s" % (code, world.program.output()))
    # A leave, or at least the socket's close as the process ends.
    check(await wait_customer_left(world) in ("leave", "closed"), "the agent heard the customer leave")
    await world.frames_stop()


HARDWARE_MISSING_LABEL = "소프트웨어 인코더 사용(하드웨어 불가: 이 PC 에는 하드웨어 H264 인코더가 없습니다)"


@scenario("hardware", agents=("aiortc",), windows=True)
async def scenario_hardware(world):
    """NORV_TRY_HARDWARE=1 on a machine without a hardware H.264 encoder: the software encoder
    streams, and the program says why."""
    await world.open()
    await world.share(extra_env={"NORV_TRY_HARDWARE": "1"})
    await world.wait_diag(HARDWARE_MISSING_LABEL, 5)
    check(not [l for l in world.server.diag_lines() if l.startswith("하드웨어 인코더 사용")],
          "a hardware encoder was reported: %s" % world.server.diag_lines())
    await check_picture(world)


@scenario("tls", agents=("aiortc",), windows=True)
async def scenario_tls(world):
    """A wss server with a certificate from a test CA: with the CA in SSL_CERT_FILE the program
    pairs over TLS; without it (the system's trust store) the certificate is refused: the same
    server and address, the connection fails and no join arrives."""
    await world.open(testwin=False, tls=True)
    no_override = {"SSL_CERT_FILE": None, "SSL_CERT_DIR": None}
    trusted = dict(no_override, SSL_CERT_FILE=world.program_file(world.ca_file))
    world.start_program(trusted, url=world.server.wss_url)
    await world.submit_code()
    await world.wait_diag("상담원 연결됨", 15)
    check(await world.agent.customer_joined(), "the agent heard of the customer")
    world.program.stop()  # how it ends is close-window's matter
    joins = len(world.server.messages("customer", "join"))

    world.start_program(no_override, url=world.server.wss_url)
    await world.submit_code()
    await world.screen_is("failed")
    check(len(world.server.messages("customer", "join")) == joins, "a join came through the refused connection")


@scenario("timeout", slow=True)
async def scenario_timeout(world):
    """No agent paired within 20 seconds: the wait ends with the timeout text in red."""
    from sigserver import Behaviour

    await world.open(behaviour=Behaviour(silent=True), testwin=False, host=True)
    world.start_program()
    await world.submit_code()
    await world.server.wait_for(lambda s: s.messages("customer", "join"), 10)
    joined = world.server.frames("customer")[0].t
    await world.screen_is("connecting", 5)
    await world.wait_diag("상담원 연결 대기 시간 초과", 25)
    diag_at = next(r.t for r in world.server.frames("customer") if "상담원 연결 대기 시간 초과" in r.text)
    waited = diag_at - joined
    print("  timed out %.2f s after the join" % waited)
    check(19.0 <= waited <= 21.5, "the wait lasted %.2f s" % waited)
    await world.screen_is("failed")
    check("상담원 연결 대기 시간 초과" in world.program.log(), "the log file holds the timeout line")


@scenario("bad-ice")
async def scenario_bad_ice(world):
    """A TURN server without credentials: the peer connection cannot be built, the window
    shows the error in red and capture stops."""
    from sigserver import Behaviour

    await world.open(behaviour=Behaviour(ice_servers=[{"urls": ["turn:%s:3478" % harness.NETNS_ADDR]}]),
                     testwin=False)
    world.start_program()
    await world.submit_code()
    await world.server.wait_for(
        lambda s: any(l.startswith("화면 연결 시작 실패: 피어 연결 생성 실패") for l in s.diag_lines()), 10)
    await world.screen_is("failed")
    # Stopped by the session's end or by the frame queue it dropped, whichever it sees first.
    await world.server.wait_for(lambda s: any(l.startswith("화면 캡처 스레드 종료 — ") for l in s.diag_lines()), 5)
    check(world.program.alive(), "the program still runs")


@scenario("hostile-ice", agents=("aiortc",))
async def scenario_hostile_ice(world):
    """An ICE URL from a hostile server: TURN credentials in an upper-case URL, then CR LF, a
    forged log line, terminal codes and a NUL. The window shows the failure in red; the log
    file keeps one line per event and holds neither the user name nor the password."""
    from sigserver import Behaviour

    url = ("STUN:tavik-USERNAME-7:Tq9-SECRET-pw@%s:3478\r\n"
           "2026-01-01T00:00:00.000000Z  INFO helper: FORGED LINE\x1b[2J\x07\x00" % harness.NETNS_ADDR)
    await world.open(behaviour=Behaviour(ice_servers=[{"urls": [url]}]), testwin=False)
    world.start_program()
    await world.submit_code()
    await world.server.wait_for(
        lambda s: any(l.startswith("화면 연결 시작 실패: 피어 연결 생성 실패") for l in s.diag_lines()), 10)
    await world.screen_is("failed")
    # The forwarder logs the diagnostic line; the writer thread writes it soon after.
    await world.server.wait_for(lambda s: "unknown ICE server URL scheme" in world.program.log(), 5)
    with open(world.program.log_path, "rb") as f:
        log = f.read()
    for byte in (b"\x1b", b"\x07", b"\x00", b"\r"):
        check(byte not in log, "the log holds the byte %r" % byte)
    stamp = re.compile(rb"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z (TRACE|DEBUG| INFO| WARN|ERROR) ")
    lines = log.split(b"\n")
    check(lines[-1] == b"", "the log ends with a line feed")
    for line in lines[:-1]:
        check(stamp.match(line) and not line.startswith(b"2026-01-01T00:00:00.000000Z"),
              "a line that is not an event of the program: %r" % line[:120])
    check(b"STUN:***@%s:3478\\r\\n2026-01-01T00:00:00.000000Z  INFO helper: FORGED LINE"
          b"\\u001b[2J\\u0007\\u0000" % harness.NETNS_ADDR.encode() in log,
          "the URL is in the log, escaped and masked")
    for secret in (b"USERNAME", b"SECRET"):
        check(secret not in log, "the log holds %r" % secret)
    check(world.program.alive(), "the program still runs")


@scenario("server-closes")
async def scenario_server_closes(world):
    """The server closes the connection while sharing: the session ends, no leave, video stops.
    The server sends its ICE server list before the pairing here."""
    from sigserver import Behaviour

    await world.open(behaviour=Behaviour(ice_first=True), testwin=False)
    await world.share()
    lines = world.server.diag_lines()
    check(lines.index("중계 서버 정보 수신: 0개") < lines.index("상담원 연결됨") < lines.index("화면 전송 시작 (중계 서버 0개)"),
          "streaming starts once paired, after the list: %s" % lines)
    await world.agent.control("close")
    await world.frames_stop()
    await asyncio.sleep(0.5)
    check(not world.server.messages("customer", "leave"), "no leave after the server's close")
    check(world.program.alive(), "the program still runs")


CLOSE_RUNS = 15


# Each run takes about 7 s on a quiet machine and 13 s on one loaded beyond its own busy loops
# (several test suites at once): the bound leaves room for more than twice that.
@scenario("close-while-sharing", agents=("aiortc",), bound=420)
async def scenario_close_while_sharing(world):
    """The window is closed while sharing, 15 runs on one display with every core kept busy
    (and a few while waiting for the agent and after the end): the program exits with 0
    every time."""
    from agents import Agent
    from sigserver import Behaviour

    world.screen = (800, 600)  # a small screen keeps each run short on the loaded machine
    await world.open(testwin=False)
    # One busy loop per core, a little below normal priority: no core is ever idle, so the
    # program's threads are preempted all the time, yet the run's own processes still get
    # enough of the machine to reach sharing within the scenario's bounds.
    for _ in range(os.cpu_count() or 1):
        world.procs.start(["nice", "-n", "5", sys.executable, "-c", "while True: pass"])
    rng = random.Random(14)
    shared = 0
    for run in range(CLOSE_RUNS):
        moment = "waiting" if run % 10 == 4 else "ended" if run % 10 == 9 else "sharing"
        world.server.behaviour = Behaviour(silent=moment == "waiting")
        if run:
            await world.agent.close()
            await world.server.wait_for(lambda s: s.customer_socket(CODE) is None, 10)
            world.agent = Agent(world.agent_kind, world.server, CODE)
            await world.agent.start()
        print("  run %d: close while %s" % (run + 1, moment), flush=True)
        program = world.start_program()
        await world.submit_code()
        if moment == "waiting":
            await world.screen_is("connecting")
        else:
            try:
                await world.agent.wait_first_frame(10)
                shared += 1
            except TimeoutError:
                # The load starves the agent's decoder now and then: the close still counts,
                # as one while the stream starts.
                print("  run %d: no picture at the agent within 10 s; closing all the same" % (run + 1))
                moment = "starting"
            if moment == "ended":
                await world.agent.leave()
                await world.screen_is("ended")
            else:
                await asyncio.sleep(rng.uniform(0, 0.5))  # at any moment of the stream
        subprocess.run([sys.executable, os.path.join(harness.HERE, "..", "window", "close_window.py"),
                        program.window], env=dict(os.environ, DISPLAY=world.display), check=True)
        try:
            code = await asyncio.get_running_loop().run_in_executor(None, program.proc.wait, 10)
        except subprocess.TimeoutExpired:
            raise Failure("run %d (%s): the program was still running 10 s after the window closed"
                          % (run + 1, moment))
        check(code == 0, "run %d (%s): the program ended with %s after the window closed: %s"
              % (run + 1, moment, code, program.output()))
    print("  %d closes (%d with the picture at the agent), all exited with 0" % (CLOSE_RUNS, shared))
    check(shared >= CLOSE_RUNS // 2, "only %d runs reached the agent's picture" % shared)


@scenario("flood")
async def scenario_flood(world):
    """10,000 input events and 1 MB text frames: all applied in order, the program keeps going."""
    await world.open(testwin=False)
    await world.share()
    agent = world.agent
    w, h = world.screen
    t0 = time.monotonic()
    sent = await agent.flood(10_000)
    await agent.send_input({"kind": "mouse_move", "x": 0.1, "y": 0.9})
    await wait_pointer(world, (round(0.1 * w), round(0.9 * h)), timeout=60)
    print("  %d moves applied in %.2f s" % (sent + 1, time.monotonic() - t0))
    await agent.send_raw("{" + "x" * (1 << 20))  # 1 MB that is not JSON: dropped
    big = ("0123456789abcdef" * 65536)[: 1 << 20]
    await agent.send_input({"kind": "set_clipboard", "text": big})
    await wait_clipboard(world, big, timeout=20)
    await agent.wait_more_frames(5, 10)
    await agent.send_input({"kind": "mouse_move", "x": 0.5, "y": 0.5})
    await wait_pointer(world, (w // 2, h // 2))
    check(world.program.alive(), "the program still runs")


@scenario("loss", slow=True)
async def scenario_loss(world):
    """2 % of UDP packets dropped: every screen change still arrives, the video does not freeze."""
    await world.open(testwin=False)
    await world.share()
    await lossy_path(world)


@scenario("anchor-loss", program=False, slow=True)
async def scenario_anchor_loss(world):
    """The same lossy path with the reference sender (checks the scenario itself)."""
    await world.open(testwin=False)
    await world.share_anchor()
    await lossy_path(world)


async def lossy_path(world):
    rules = [
        "add table inet norvloss",
        "add chain inet norvloss out { type filter hook output priority 0 ; policy accept ; }",
        "add rule inet norvloss out meta l4proto udp numgen random mod 100 < 2 drop",
    ]
    for r in rules:
        out = subprocess.run(["nft", *r.split()], capture_output=True, text=True)
        if out.returncode != 0:
            raise Failure("nft %s: %s" % (r, out.stderr.strip()))
    agent = world.agent
    patch = world.x.patch(1500, 100, 300, 300, (0, 255, 255))
    fx, fy = 1650 / world.screen[0], 250 / world.screen[1]
    start = time.monotonic()
    worst = 0.0
    colours = [(255, 0, 255), (0, 255, 255), (255, 128, 0), (0, 0, 0)]
    changes = 24
    rng = random.Random(7)
    w, h = world.screen

    async def busy():
        # Moving content in the lower half keeps many packets a second on the lossy path.
        while True:
            world.x.noise(0, h // 2, w, h // 2, 60, rng)
            await asyncio.sleep(0.1)

    scribbler = asyncio.ensure_future(busy())
    try:
        for i in range(changes):
            rgb = colours[i % len(colours)]
            world.x.recolour(patch, rgb)
            t = time.monotonic()
            try:
                await agent.wait_pixel(fx, fy, rgb, 3.0)
            except TimeoutError as e:
                raise Failure("change %d of %d did not arrive: %s; agent feedback %s; the program said %s"
                              % (i + 1, changes, e, await agent.feedback(), world.server.diag_lines()[-8:]))
            worst = max(worst, time.monotonic() - t)
            await asyncio.sleep(0.25)
    finally:
        scribbler.cancel()
    gap = await agent.longest_gap(start)
    fb = await agent.feedback()
    print("  %d changes, slowest %.0f ms, longest frame gap %.0f ms, feedback %s"
          % (changes, worst * 1000, (gap or 0) * 1000, fb))
    check(fb["nack"] > 0, "the agent asked for no retransmission: was anything lost?")
    # A browser counts only RTX packets as retransmissions. With resends on the media stream
    # itself, repair shows as a loss count far below the 2 % dropped on the path (a resend
    # may be dropped too, or still be on its way when the stats are read).
    received = fb.get("received", 0)
    repaired = fb["retransmitted"] > 0 or (received > 0 and fb.get("lost", received) * 200 < received)
    check(repaired, "no lost packet was retransmitted")
    check(worst < 2.0, "a change took %.2f s" % worst)
    check(gap is not None and gap < 1.5, "the video froze for %.2f s" % (gap or -1))


# ---- running -----------------------------------------------------------------------------------------
async def run_one(name, kind, program_kind):
    entry = SCENARIOS[name]
    world = World(kind, program_kind=program_kind)
    try:
        await asyncio.wait_for(entry["fn"](world), entry["bound"])
    except BaseException:
        print(world.describe(), file=sys.stderr)
        raise
    finally:
        await world.close()


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("scenarios", nargs="*")
    p.add_argument("--agent", default="aiortc", choices=("aiortc", "browser", "both"))
    p.add_argument("--program", default="linux", choices=("linux", "windows"),
                   help="the Linux program, or the Windows one under Wine")
    p.add_argument("--list", action="store_true")
    p.add_argument("--no-slow", action="store_true", help="leave out the slow scenarios")
    args = p.parse_args()
    if args.list:
        for name, entry in SCENARIOS.items():
            doc = " ".join(entry["doc"].split())
            flags = "[slow] " if entry["slow"] else ""
            flags += "[windows] " if entry["windows"] else ""
            print("%-14s %-15s %s%s" % (name, ",".join(entry["agents"]), flags, doc))
        return 0
    harness.reexec_in_netns()
    from agents import missing

    windows = args.program == "windows"
    if windows:
        import wine

        program_missing = wine.missing()
    else:
        program_missing = None if harness.program_path() else \
            "the program is not built (build/helper/src/main/tavik-remote)"

    names = args.scenarios or list(SCENARIOS)
    kinds = ("aiortc", "browser") if args.agent == "both" else (args.agent,)
    passed = failed = skipped = 0
    for name in names:
        if name not in SCENARIOS:
            print("unknown scenario %s" % name, file=sys.stderr)
            return 2
        entry = SCENARIOS[name]
        if args.no_slow and entry["slow"]:
            continue
        if windows and not entry["windows"]:
            if args.scenarios:
                print("scenario %s does not run with the Windows program" % name, file=sys.stderr)
                return 2
            continue
        for kind in kinds if entry["agents"] != ("none",) else ("none",):
            label = "%s[%s%s]" % (name, kind, "/windows" if windows else "")
            why = None
            if kind not in entry["agents"] and kind != "none":
                continue
            if entry["program"] and program_missing:
                why = program_missing
            elif kind != "none" and missing(kind):
                why = missing(kind)
            if why:
                print("SKIP %s: %s" % (label, why), flush=True)
                skipped += 1
                continue
            t0 = time.monotonic()
            # A scenario that hangs in blocking code still tells where.
            faulthandler.dump_traceback_later(entry["bound"] + 25, exit=True)
            try:
                asyncio.run(run_one(name, kind, args.program))
                print("PASS %s (%.1f s)" % (label, time.monotonic() - t0), flush=True)
                passed += 1
            except Exception as e:
                traceback.print_exc()
                print("FAIL %s (%.1f s): %s" % (label, time.monotonic() - t0, e), flush=True)
                failed += 1
            faulthandler.cancel_dump_traceback_later()
    print("%d passed, %d failed, %d skipped" % (passed, failed, skipped))
    if failed:
        return 1
    return 77 if passed == 0 and skipped else 0


if __name__ == "__main__":
    sys.exit(main())

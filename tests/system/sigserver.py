#!/usr/bin/python3
"""Signalling server for the end-to-end tests and for trying the program by hand.

Two kinds of WebSocket clients meet here:

* the customer (the program): it sends
  {"type":"join","code":"NNNNNN","role":"agent","controllable":true}, then consent,
  signal, diag and leave messages, and receives hosted/peered/ice_servers/signal/input/
  peer_left/error messages;
* the agent (the test agents, the browser agent page): a small protocol of our own.
    -> {"type":"host","role":"console"[,"code":"123456"]}   <- {"type":"hosted","code":...}
    <- {"type":"customer_joined","controllable":bool}
    <- {"type":"consent","granted":bool}
    <- {"type":"signal","payload":...}        (relayed from the customer)
    <- {"type":"diag","msg":...}              (relayed from the customer)
    <- {"type":"customer_left","reason":"leave"|"closed"}
    -> {"type":"signal","payload":...}        (relayed to the customer)
    -> {"type":"input","event":...}           (relayed to the customer, event unchanged)
    -> {"type":"leave"}                       (customer gets "peer_left")
    -> {"type":"control","action":...}        test actions on the customer's socket:
         "error" with "code": send {"type":"error","error":{"code":code}}
         "peer_left": send {"type":"peer_left"}
         "close": close the customer's socket from the server side
         "raw" with "text": send the text as one frame, unchanged

Every frame received from either side is recorded with a monotonic time stamp.
"""

import argparse
import asyncio
import json
import os
import random
import sys
import time
from dataclasses import dataclass, field
from http import HTTPStatus

import websockets

HERE = os.path.dirname(os.path.abspath(__file__))

REFUSAL_CODES = (
    "no_such_code",
    "already_paired",
    "out_of_order",
    "consent_required",
    "unavailable",
    "unauthorized",
)

STATIC_FILES = {
    "/agent": ("agent.html", "text/html; charset=utf-8"),
    "/agent.html": ("agent.html", "text/html; charset=utf-8"),
    "/agent.js": ("agent.js", "text/javascript; charset=utf-8"),
}


def dumps(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"))


@dataclass
class Record:
    t: float
    side: str  # "customer" or "agent"
    conn: int
    text: str

    def json(self):
        try:
            return json.loads(self.text)
        except ValueError:
            return None


@dataclass
class Room:
    code: str
    agent: object = None
    customer: object = None


@dataclass
class Behaviour:
    """How the server treats a customer's join."""

    refuse: str | None = None  # answer every join with this refusal code
    silent: bool = False  # accept joins but never pair (the customer's wait times out)
    ice_first: bool = False  # send "ice_servers" before "peered"
    send_ice: bool = True  # without "ice_servers" the customer stays paired but never streams
    ice_servers: list = field(default_factory=list)
    peer_role: str = "console"


class SignalServer:
    def __init__(self, host="127.0.0.1", port=0, behaviour=None, verbose=False, tls=None):
        self.host = host
        self.port = port
        self.tls = tls  # an ssl.SSLContext: the same rooms are also served over wss on tls_port
        self.tls_port = None
        self._tls_server = None
        self.behaviour = behaviour or Behaviour()
        self.verbose = verbose
        self.records: list[Record] = []
        self.rooms: dict[str, Room] = {}
        self.events = asyncio.Queue()
        self._server = None
        self._conn_ids = 0
        self.customer_closed = asyncio.Event()
        self.customer_connected = asyncio.Event()

    # ---- lifecycle -------------------------------------------------------------
    async def start(self):
        self._server = await websockets.serve(
            self._handle,
            self.host,
            self.port,
            process_request=self._http,
            max_size=64 * 1024 * 1024,
            max_queue=None,
            ping_interval=None,
        )
        self.port = self._server.sockets[0].getsockname()[1]
        if self.tls is not None:
            self._tls_server = await websockets.serve(
                self._handle, self.host, 0, ssl=self.tls, max_size=64 * 1024 * 1024, max_queue=None,
                ping_interval=None)
            self.tls_port = self._tls_server.sockets[0].getsockname()[1]
        return self

    async def stop(self):
        for server in (self._server, self._tls_server):
            if server is not None:
                server.close()
                await server.wait_closed()

    @property
    def wss_url(self):
        return f"wss://{self.host}:{self.tls_port}/ws"

    @property
    def ws_url(self):
        return f"ws://{self.host}:{self.port}/ws"

    @property
    def agent_page_url(self):
        return f"http://{self.host}:{self.port}/agent"

    # ---- records ----------------------------------------------------------------
    def frames(self, side):
        return [r for r in self.records if r.side == side]

    def messages(self, side, type_=None):
        out = []
        for r in self.frames(side):
            m = r.json()
            if isinstance(m, dict) and (type_ is None or m.get("type") == type_):
                out.append(m)
        return out

    def diag_lines(self):
        return [m.get("msg") for m in self.messages("customer", "diag")]

    async def wait_for(self, predicate, timeout):
        """Waits until predicate(self) holds, polling the records."""
        deadline = time.monotonic() + timeout
        while True:
            result = predicate(self)
            if result:
                return result
            if time.monotonic() > deadline:
                raise TimeoutError("condition not met within %.1f s" % timeout)
            await asyncio.sleep(0.02)

    # ---- HTTP: the browser agent page ------------------------------------------------
    def _http(self, path, headers):
        route = path.split("?", 1)[0]
        if route in STATIC_FILES:
            name, ctype = STATIC_FILES[route]
            with open(os.path.join(HERE, name), "rb") as f:
                body = f.read()
            return HTTPStatus.OK, [("Content-Type", ctype), ("Cache-Control", "no-store")], body
        if route == "/ws":
            return None
        return HTTPStatus.NOT_FOUND, [("Content-Type", "text/plain")], b"not found\n"

    # ---- connections ---------------------------------------------------------------
    def _log(self, *args):
        if self.verbose:
            print("[sigserver]", *args, file=sys.stderr, flush=True)

    async def _send(self, ws, value):
        if ws is None:  # the other side has already gone
            return
        text = value if isinstance(value, str) else dumps(value)
        try:
            await ws.send(text)
        except websockets.ConnectionClosed:
            pass

    async def _handle(self, ws, path=None):
        self._conn_ids += 1
        conn = self._conn_ids
        side = None
        room = None
        try:
            async for frame in ws:
                if isinstance(frame, bytes):
                    self.records.append(Record(time.monotonic(), side or "unknown", conn, "<binary>"))
                    continue
                try:
                    msg = json.loads(frame)
                except ValueError:
                    msg = None
                if side is None and isinstance(msg, dict):
                    if msg.get("type") == "join":
                        side = "customer"
                        self.customer_connected.set()
                    elif msg.get("type") == "host":
                        side = "agent"
                self.records.append(Record(time.monotonic(), side or "unknown", conn, frame))
                if len(frame) < 300:
                    self._log(side, conn, frame)
                else:
                    self._log(side, conn, frame[:120] + "... (%d bytes)" % len(frame))
                if not isinstance(msg, dict):
                    continue
                if side == "customer":
                    room = await self._from_customer(ws, msg, room)
                elif side == "agent":
                    room = await self._from_agent(ws, msg, room)
        except websockets.ConnectionClosed:
            pass
        finally:
            if side == "customer":
                self.customer_closed.set()
                if room is not None and room.customer is ws:
                    room.customer = None
                    if room.agent is not None:
                        await self._send(room.agent, {"type": "customer_left", "reason": "closed"})
            elif side == "agent" and room is not None and room.agent is ws:
                room.agent = None
                if room.customer is not None:
                    await self._send(room.customer, {"type": "peer_left"})

    async def _from_customer(self, ws, msg, room):
        b = self.behaviour
        kind = msg.get("type")
        if kind == "join":
            if b.refuse:
                await self._send(ws, {"type": "error", "error": {"code": b.refuse}})
                return room
            code = msg.get("code")
            candidate = self.rooms.get(code) if isinstance(code, str) else None
            if candidate is None or candidate.agent is None:
                await self._send(ws, {"type": "error", "error": {"code": "no_such_code"}})
                return room
            if candidate.customer is not None:
                await self._send(ws, {"type": "error", "error": {"code": "already_paired"}})
                return room
            candidate.customer = ws
            await self._send(
                candidate.agent,
                {"type": "customer_joined", "controllable": bool(msg.get("controllable"))},
            )
            if not b.silent:
                peered = {"type": "peered", "peer": b.peer_role, "polite": False}
                ice = {"type": "ice_servers", "servers": b.ice_servers}
                order = (ice, peered) if b.ice_first else (peered, ice)
                for m in order:
                    if m is ice and not b.send_ice:
                        continue
                    await self._send(ws, m)
            return candidate
        if room is None:
            return room
        if kind == "consent":
            await self._send(room.agent, {"type": "consent", "granted": msg.get("granted") is True})
        elif kind == "signal":
            await self._send(room.agent, {"type": "signal", "payload": msg.get("payload")})
        elif kind == "diag":
            await self._send(room.agent, {"type": "diag", "msg": msg.get("msg")})
        elif kind == "leave":
            room.customer = None
            await self._send(room.agent, {"type": "customer_left", "reason": "leave"})
            return None
        return room

    async def _from_agent(self, ws, msg, room):
        kind = msg.get("type")
        if kind == "host":
            code = msg.get("code")
            if not (isinstance(code, str) and len(code) == 6 and code.isdigit()):
                code = "%06d" % random.randrange(1000000)
            if code in self.rooms and self.rooms[code].agent is not None:
                await self._send(ws, {"type": "error", "error": {"code": "unavailable"}})
                return room
            room = self.rooms.setdefault(code, Room(code))
            room.agent = ws
            await self._send(ws, {"type": "hosted", "code": code})
            return room
        if room is None:
            return room
        customer = room.customer
        if kind == "signal":
            if customer is not None:
                await self._send(customer, {"type": "signal", "payload": msg.get("payload")})
        elif kind == "input":
            if customer is not None:
                await self._send(customer, {"type": "input", "event": msg.get("event")})
        elif kind == "leave":
            if customer is not None:
                room.customer = None
                await self._send(customer, {"type": "peer_left"})
        elif kind == "control":
            await self._control(room, msg)
        return room

    async def _control(self, room, msg):
        customer = room.customer
        if customer is None:
            return
        action = msg.get("action")
        if action == "error":
            await self._send(customer, {"type": "error", "error": {"code": msg.get("code")}})
        elif action == "peer_left":
            await self._send(customer, {"type": "peer_left"})
        elif action == "close":
            await customer.close()
        elif action == "raw":
            await self._send(customer, str(msg.get("text", "")))

    # ---- direct test actions (for tests that own the server object) -----------------
    def customer_socket(self, code):
        room = self.rooms.get(code)
        return room.customer if room else None

    async def send_to_customer(self, code, value):
        ws = self.customer_socket(code)
        if ws is None:
            raise RuntimeError("no customer joined on code %s" % code)
        await self._send(ws, value)

    async def close_customer(self, code):
        ws = self.customer_socket(code)
        if ws is None:
            raise RuntimeError("no customer joined on code %s" % code)
        await ws.close()


def parse_ice(values):
    servers = []
    for v in values:
        # "url[,username,credential]"
        parts = v.split(",")
        entry = {"urls": [parts[0]]}
        if len(parts) >= 3:
            entry["username"], entry["credential"] = parts[1], parts[2]
        servers.append(entry)
    return servers


async def _main(args):
    behaviour = Behaviour(
        refuse=args.refuse,
        silent=args.silent,
        ice_first=args.ice_first,
        send_ice=not args.no_ice,
        ice_servers=parse_ice(args.ice),
    )
    server = await SignalServer(args.host, args.port, behaviour, verbose=not args.quiet).start()
    print(f"signalling server: {server.ws_url}", flush=True)
    print(f"agent page:        {server.agent_page_url}?code=<six digits>", flush=True)
    print(f"program:           NORV_SERVER={server.ws_url} build/helper/src/main/tavik-remote", flush=True)
    try:
        await asyncio.Event().wait()
    finally:
        if args.record:
            with open(args.record, "w", encoding="utf-8") as f:
                for r in server.records:
                    f.write(dumps({"t": r.t, "side": r.side, "conn": r.conn, "text": r.text}) + "\n")
        await server.stop()


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=8787)
    p.add_argument("--ice", action="append", default=[], metavar="URL[,USER,CREDENTIAL]",
                   help="an ICE server entry for the customer (repeatable)")
    p.add_argument("--refuse", choices=REFUSAL_CODES, help="refuse every join with this code")
    p.add_argument("--silent", action="store_true", help="accept joins but never pair")
    p.add_argument("--ice-first", action="store_true", help="send ice_servers before peered")
    p.add_argument("--no-ice", action="store_true", help="never send ice_servers (paired, no streaming)")
    p.add_argument("--record", metavar="FILE", help="write every received frame to FILE (JSON lines) at exit")
    p.add_argument("--quiet", action="store_true")
    args = p.parse_args()
    try:
        asyncio.run(_main(args))
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()

"""The browser agent page in headless Chromium, driven from Python through browser_agent.mjs."""

import asyncio
import json
import os
import shutil
import signal
import time

from harness import die_with_parent

HERE = os.path.dirname(os.path.abspath(__file__))


def browser_missing():
    """Why the browser agent cannot run here, or None."""
    if not os.access(os.environ.get("NORV_CHROMIUM", "/usr/bin/chromium"), os.X_OK):
        return "Chromium is not installed (Debian package chromium)"
    if shutil.which("node") is None:
        return "Node.js is not installed"
    if not os.path.isdir(os.path.join(HERE, "node_modules", "playwright-core")):
        return "playwright-core is not installed (tests/system/setup-node)"
    return None


class BrowserAgent:
    name = "browser"

    def __init__(self, page_url, code=None, unforgiving=False, payload_type=None):
        """unforgiving and payload_type: as the page's parameters of the same meaning (agent.js)."""
        self.page_url = (page_url + "?media=1" + ("&code=%s" % code if code else "")
                         + ("&unforgiving=1" if unforgiving else "")
                         + ("&pt=%d" % payload_type if payload_type is not None else ""))
        self.proc = None
        self._next = 0
        self._waiting = {}
        self._reader = None
        self.code = None
        self.stderr_path = None

    async def start(self, timeout=30):
        self.stderr_path = "/tmp/norv-system-browser-%d.log" % os.getpid()
        err = open(self.stderr_path, "w")
        self.proc = await asyncio.create_subprocess_exec(
            "node", os.path.join(HERE, "browser_agent.mjs"), self.page_url,
            stdin=asyncio.subprocess.PIPE, stdout=asyncio.subprocess.PIPE, stderr=err,
            start_new_session=True, preexec_fn=die_with_parent, limit=64 * 1024 * 1024,
        )
        line = await asyncio.wait_for(self.proc.stdout.readline(), timeout)
        if not line or not json.loads(line).get("ready"):
            raise RuntimeError("the browser agent did not start: %s" % self.log_tail())
        self._reader = asyncio.ensure_future(self._read())
        deadline = time.monotonic() + timeout
        while self.code is None:
            self.code = await self.eval("agent.code")
            if time.monotonic() > deadline:
                raise TimeoutError("the browser agent got no code")
            if self.code is None:
                await asyncio.sleep(0.05)
        return self.code

    def log_tail(self):
        try:
            with open(self.stderr_path) as f:
                return f.read()[-3000:]
        except (OSError, TypeError):
            return ""

    async def _read(self):
        while True:
            line = await self.proc.stdout.readline()
            if not line:
                for fut in self._waiting.values():
                    if not fut.done():
                        fut.set_exception(RuntimeError("the browser agent ended: " + self.log_tail()))
                return
            msg = json.loads(line)
            fut = self._waiting.pop(msg.get("id"), None)
            if fut is None or fut.done():
                continue
            if "error" in msg:
                fut.set_exception(RuntimeError(msg["error"]))
            else:
                fut.set_result(msg.get("result"))

    async def eval(self, expr, timeout=30):
        self._next += 1
        fut = asyncio.get_running_loop().create_future()
        self._waiting[self._next] = fut
        self.proc.stdin.write((json.dumps({"id": self._next, "expr": expr}) + "\n").encode())
        await self.proc.stdin.drain()
        return await asyncio.wait_for(fut, timeout)

    async def send_input(self, event):
        await self.eval("agent.sendInput(%s)" % json.dumps(event, ensure_ascii=False))

    async def control(self, action, **kw):
        await self.eval("agent.control(%s, %s)" % (json.dumps(action), json.dumps(kw)))

    async def leave(self):
        await self.eval("agent.leave()")

    async def pixel(self, fx, fy):
        v = await self.eval("agent.pixel(%r, %r)" % (fx, fy))
        return tuple(v) if v else None

    async def frames(self):
        return await self.eval("agent.frames")

    async def wait_until(self, expr, timeout, interval=0.05):
        deadline = time.monotonic() + timeout
        while True:
            v = await self.eval(expr)
            if v:
                return v
            if time.monotonic() > deadline:
                raise TimeoutError("browser: %s not true within %.1f s" % (expr, timeout))
            await asyncio.sleep(interval)

    async def close(self):
        if self.proc is None:
            return
        if self.proc.returncode is None:
            try:
                self.proc.stdin.close()
            except Exception:
                pass
            try:
                await asyncio.wait_for(self.proc.wait(), 5)
            except asyncio.TimeoutError:
                try:
                    os.killpg(self.proc.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                await self.proc.wait()
        if self._reader:
            self._reader.cancel()
        if self.stderr_path and not os.environ.get("NORV_SYSTEM_KEEP"):
            try:
                os.unlink(self.stderr_path)
            except OSError:
                pass

"""Shared pieces of the end-to-end scenarios and the figures: a private network namespace,
a private Xvfb, a few raw Xlib calls, the program under test and its log file."""

import ctypes
import ctypes.util
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
NETNS_ADDR = "10.77.0.1"
NETNS_MARK = "NORV_SYSTEM_NETNS"


# ---- network namespace ----------------------------------------------------------------
def in_netns():
    return os.environ.get(NETNS_MARK) == "1"


def reexec_in_netns():
    """Runs this same command again inside a new network namespace of its own, with only a
    loopback and one veth pair (10.77.0.1 on v0) in it, so that no packet leaves the machine.
    Returns only when already inside."""
    if in_netns():
        return
    if shutil.which("unshare") is None or shutil.which("ip") is None:
        sys.exit("unshare and ip (util-linux, iproute2) are needed for the network namespace")
    setup = (
        "set -e; ip link set lo up; ip link add v0 type veth peer name v1; "
        f"ip addr add {NETNS_ADDR}/24 dev v0; ip link set v0 up; ip link set v1 up; "
        'exec "$@"'
    )
    flags = ["-n"] if os.geteuid() == 0 else ["-r", "-n"]
    env = dict(os.environ, **{NETNS_MARK: "1"})
    argv = ["unshare", *flags, "--", "/bin/sh", "-c", setup, "sh", sys.executable, *sys.argv]
    os.execvpe("unshare", argv, env)


# ---- processes --------------------------------------------------------------------------
_libc = ctypes.CDLL(None, use_errno=True)
PR_SET_PDEATHSIG = 1


def die_with_parent():
    """For preexec_fn: the child is killed when the scenario's process ends, however it ends
    (a ctest time-out, the hang guard), so that no Xvfb or program outlives a run."""
    _libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


class Procs:
    """Every child process a scenario starts; all are ended, by pid, when it finishes."""

    def __init__(self):
        self.items = []
        self.files = []  # logs and folders of the run, removed with it

    def start(self, argv, **kw):
        kw.setdefault("stdin", subprocess.DEVNULL)
        p = subprocess.Popen(argv, start_new_session=True, preexec_fn=die_with_parent, **kw)
        self.items.append(p)
        return p

    def stop(self, p, timeout=3.0):
        if p.poll() is None:
            try:
                os.killpg(p.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                p.wait(timeout)
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(p.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                p.wait()

    def stop_all(self):
        for p in reversed(self.items):
            self.stop(p)
        self.items.clear()
        if not os.environ.get("NORV_SYSTEM_KEEP"):
            for path in self.files:
                if os.path.isdir(path):
                    shutil.rmtree(path, ignore_errors=True)
                elif os.path.exists(path):
                    os.unlink(path)
        self.files.clear()


# ---- X ------------------------------------------------------------------------------------
_x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XDefaultScreen.argtypes = [ctypes.c_void_p]
_x11.XRootWindow.restype = ctypes.c_ulong
_x11.XRootWindow.argtypes = [ctypes.c_void_p, ctypes.c_int]
_x11.XCreateSimpleWindow.restype = ctypes.c_ulong
_x11.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                     ctypes.c_uint, ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong,
                                     ctypes.c_ulong]
_x11.XCreateGC.restype = ctypes.c_void_p
_x11.XCreateGC.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_void_p]
_x11.XSetForeground.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_ulong]
_x11.XFillRectangle.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p, ctypes.c_int,
                                ctypes.c_int, ctypes.c_uint, ctypes.c_uint]
_x11.XSetWindowBackground.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong]
_x11.XClearWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_x11.XMapRaised.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_x11.XRaiseWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_x11.XFlush.argtypes = [ctypes.c_void_p]
_x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
_x11.XDestroyWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_x11.XGetImage.restype = ctypes.c_void_p
_x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                           ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
_x11.XDestroyImage = None  # a macro in Xlib; the image is freed through its own function table


class _XSetWindowAttributes(ctypes.Structure):
    _fields_ = [
        ("background_pixmap", ctypes.c_ulong), ("background_pixel", ctypes.c_ulong),
        ("border_pixmap", ctypes.c_ulong), ("border_pixel", ctypes.c_ulong),
        ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
        ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
        ("save_under", ctypes.c_int), ("event_mask", ctypes.c_long),
        ("do_not_propagate_mask", ctypes.c_long), ("override_redirect", ctypes.c_int),
        ("colormap", ctypes.c_ulong), ("cursor", ctypes.c_ulong),
    ]


_x11.XChangeWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong,
                                         ctypes.POINTER(_XSetWindowAttributes)]


class _XImage(ctypes.Structure):
    _fields_ = [
        ("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
        ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)),
        ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
        ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
        ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
        ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong),
        ("obdata", ctypes.c_void_p),
        ("create_image", ctypes.c_void_p), ("destroy_image", ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p)),
    ]


def rgb_pixel(rgb):
    r, g, b = rgb
    return (r << 16) | (g << 8) | b


class Shot:
    """A grab of a screen area as rows of (r, g, b)."""

    def __init__(self, x, y, width, height, data, stride):
        self.x, self.y, self.width, self.height = x, y, width, height
        self._data, self._stride = data, stride

    def at(self, x, y):
        o = y * self._stride + x * 4
        b, g, r = self._data[o], self._data[o + 1], self._data[o + 2]
        return r, g, b

    def save_ppm(self, path):
        with open(path, "wb") as f:
            f.write(b"P6 %d %d 255\n" % (self.width, self.height))
            row = bytearray()
            for y in range(self.height):
                for x in range(self.width):
                    row.extend(self.at(x, y))
            f.write(bytes(row))

    def count(self, predicate, step=1):
        n = 0
        for y in range(0, self.height, step):
            for x in range(0, self.width, step):
                if predicate(self.at(x, y)):
                    n += 1
        return n


class XDisplay:
    """A raw Xlib connection for drawing test patterns and grabbing pixels."""

    def __init__(self, name):
        self.name = name
        self.dpy = _x11.XOpenDisplay(name.encode())
        if not self.dpy:
            raise RuntimeError("cannot open display %s" % name)
        self.root = _x11.XRootWindow(self.dpy, _x11.XDefaultScreen(self.dpy))
        self.gc = _x11.XCreateGC(self.dpy, self.root, 0, None)

    def fill_root(self, x, y, w, h, rgb):
        _x11.XSetForeground(self.dpy, self.gc, rgb_pixel(rgb))
        _x11.XFillRectangle(self.dpy, self.root, self.gc, x, y, w, h)
        _x11.XSync(self.dpy, 0)

    def noise(self, x, y, w, h, count, rng):
        """count random rectangles of random colours inside the area: a busy screen."""
        for _ in range(count):
            rw, rh = rng.randint(4, 60), rng.randint(4, 60)
            _x11.XSetForeground(self.dpy, self.gc, rng.randrange(1 << 24))
            _x11.XFillRectangle(self.dpy, self.root, self.gc, x + rng.randrange(max(1, w - rw)),
                                y + rng.randrange(max(1, h - rh)), rw, rh)
        _x11.XSync(self.dpy, 0)

    def patch(self, x, y, w, h, rgb):
        """An override-redirect window of one colour, drawn above everything mapped before."""
        win = _x11.XCreateSimpleWindow(self.dpy, self.root, x, y, w, h, 0, 0, rgb_pixel(rgb))
        attrs = _XSetWindowAttributes()
        attrs.override_redirect = 1
        _x11.XChangeWindowAttributes(self.dpy, win, 1 << 9, ctypes.byref(attrs))  # CWOverrideRedirect
        _x11.XMapRaised(self.dpy, win)
        _x11.XSync(self.dpy, 0)
        return win

    def recolour(self, win, rgb):
        """Repaints a patch and returns once the X server has done it."""
        _x11.XSetWindowBackground(self.dpy, win, rgb_pixel(rgb))
        _x11.XClearWindow(self.dpy, win)
        _x11.XSync(self.dpy, 0)

    def raise_window(self, win):
        _x11.XRaiseWindow(self.dpy, win)
        _x11.XSync(self.dpy, 0)

    def destroy(self, win):
        _x11.XDestroyWindow(self.dpy, win)
        _x11.XSync(self.dpy, 0)

    def grab(self, x, y, w, h):
        img_p = _x11.XGetImage(self.dpy, self.root, x, y, w, h, 0xFFFFFFFF, 2)  # ZPixmap
        if not img_p:
            raise RuntimeError("XGetImage failed")
        img = _XImage.from_address(img_p)
        size = img.bytes_per_line * img.height
        data = bytes(ctypes.cast(img.data, ctypes.POINTER(ctypes.c_ubyte * size)).contents)
        shot = Shot(x, y, img.width, img.height, data, img.bytes_per_line)
        img.destroy_image(img_p)
        return shot

    def close(self):
        if self.dpy:
            _x11.XCloseDisplay(self.dpy)
            self.dpy = None


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
        ("format", ctypes.c_int), ("data", ctypes.c_long * 5),
        ("pad", ctypes.c_long * 12),  # the rest of an XEvent
    ]


_x11.XInternAtom.restype = ctypes.c_ulong
_x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                            ctypes.POINTER(_XClientMessageEvent)]


def close_window(display, window):
    """Sends the window the WM_DELETE_WINDOW message a window manager sends when its close
    button is clicked."""
    x = XDisplay(display)
    try:
        ev = _XClientMessageEvent()
        ev.type = 33  # ClientMessage
        ev.window = window
        ev.message_type = _x11.XInternAtom(x.dpy, b"WM_PROTOCOLS", 0)
        ev.format = 32
        ev.data[0] = _x11.XInternAtom(x.dpy, b"WM_DELETE_WINDOW", 0)
        ev.data[1] = 0  # CurrentTime
        _x11.XSendEvent(x.dpy, window, 0, 0, ctypes.byref(ev))
        _x11.XSync(x.dpy, 0)
    finally:
        x.close()


def start_xvfb(procs, width, height):
    """A private Xvfb on a free display number; returns the display name."""
    for _ in range(50):
        num = random.randint(500, 899)
        if not os.path.exists(f"/tmp/.X11-unix/X{num}") and not os.path.exists(f"/tmp/.X{num}-lock"):
            break
    name = f":{num}"
    log = open(os.path.join(tempfile.gettempdir(), f"norv-system-xvfb-{num}.log"), "w")
    procs.files.append(log.name)
    procs.start(["Xvfb", name, "-screen", "0", f"{width}x{height}x24", "-noreset", "-nolisten", "tcp"],
                stdout=log, stderr=log)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        if os.path.exists(f"/tmp/.X11-unix/X{num}"):
            try:
                XDisplay(name).close()
                return name
            except RuntimeError:
                pass
        time.sleep(0.05)
    raise RuntimeError("Xvfb did not start on " + name)


def xdotool(display, *args, check=True):
    out = subprocess.run(["xdotool", *map(str, args)], env=dict(os.environ, DISPLAY=display),
                         capture_output=True, text=True, timeout=20)
    if check and out.returncode != 0:
        raise RuntimeError("xdotool %s failed: %s" % (" ".join(map(str, args)), out.stderr.strip()))
    return out.stdout.strip()


def pointer(display):
    out = xdotool(display, "getmouselocation", "--shell")
    vals = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
    return int(vals["X"]), int(vals["Y"])


def clipboard(display):
    out = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=dict(os.environ, DISPLAY=display),
                         capture_output=True, timeout=20)
    return out.stdout.decode("utf-8", "replace") if out.returncode == 0 else None


# ---- TLS ------------------------------------------------------------------------------------
def make_test_pki(procs, address):
    """A test CA and a server certificate it signed for the IP address, made with openssl in a
    folder of the run's own: returns (folder, CA file, certificate file, key file)."""
    folder = tempfile.mkdtemp(prefix="norv-system-pki-")
    procs.files.append(folder)
    with open(os.path.join(folder, "server.ext"), "w") as f:
        f.write("subjectAltName=IP:%s\nextendedKeyUsage=serverAuth\n" % address)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    steps = [
        ["openssl", "req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj",
         "/CN=Norv test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
         "keyUsage=critical,keyCertSign"],
        ["openssl", "req", *ec, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=%s" % address],
        ["openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
         "-days", "2", "-extfile", "server.ext", "-out", "server.pem"],
    ]
    for argv in steps:
        out = subprocess.run(argv, cwd=folder, capture_output=True, text=True, timeout=30)
        if out.returncode != 0:
            raise RuntimeError("%s failed: %s" % (" ".join(argv[:2]), out.stderr.strip()))
    return tuple(os.path.join(folder, n) for n in ("", "ca.pem", "server.pem", "server.key"))


# ---- the program ----------------------------------------------------------------------------
def program_path():
    env = os.environ.get("NORV_PROGRAM")
    if env:
        return env
    for build in ("build", *sorted(d for d in os.listdir(TOP) if d.startswith("build-"))):
        p = os.path.join(TOP, build, "helper", "src", "main", "tavik-remote")
        if os.access(p, os.X_OK):
            return p
    return None


class Program:
    """The customer program under its own TMPDIR (so its log file is the scenario's own)."""

    TITLE = "Tavik 원격프로그램"

    def __init__(self, procs, display, server_url, extra_env=None):
        self.procs = procs
        self.display = display
        self.tmp = tempfile.mkdtemp(prefix="norv-system-")
        procs.files.append(self.tmp)
        env = dict(os.environ, DISPLAY=display, NORV_SERVER=server_url, TMPDIR=self.tmp)
        env.pop("WAYLAND_DISPLAY", None)
        for key, value in (extra_env or {}).items():  # None: the variable is unset
            if value is None:
                env.pop(key, None)
            else:
                env[key] = value
        argv, env = self.command(env)
        self._log_start = self._log_size()
        self.started = time.monotonic()
        self.out = open(os.path.join(self.tmp, "stdout.txt"), "w")
        self.proc = procs.start(argv, env=env, stdout=self.out, stderr=subprocess.STDOUT)
        self.window = None

    # How the program is started, and where its log file is; the Windows program under Wine
    # has its own (wine.WineProgram).
    window_timeout = 15

    def command(self, env):
        return [program_path()], env

    @property
    def log_path(self):
        return os.path.join(self.tmp, "Tavik-remote.log")

    def _log_size(self):
        try:
            return os.path.getsize(self.log_path)
        except OSError:
            return 0

    def wait_window(self, timeout=None):
        deadline = time.monotonic() + (timeout or self.window_timeout)
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("the program exited with %s: %s" % (self.proc.returncode, self.output()))
            out = xdotool(self.display, "search", "--onlyvisible", "--name", "Tavik", check=False)
            if out:
                self.window = out.splitlines()[0]
                return self.window
            time.sleep(0.05)
        raise TimeoutError("the program's window did not appear")

    def geometry(self):
        out = xdotool(self.display, "getwindowgeometry", "--shell", self.window)
        vals = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
        return int(vals["X"]), int(vals["Y"]), int(vals["WIDTH"]), int(vals["HEIGHT"])

    def move(self, x, y):
        xdotool(self.display, "windowmove", self.window, x, y)

    def type_code(self, text):
        xdotool(self.display, "windowfocus", "--sync", self.window)
        xdotool(self.display, "type", "--delay", "30", "--window", self.window, text)

    def press(self, key):
        xdotool(self.display, "key", "--window", self.window, key)

    def click(self, x, y):
        """Clicks at window coordinates."""
        wx, wy, _, _ = self.geometry()
        xdotool(self.display, "mousemove", wx + x, wy + y)
        time.sleep(0.05)
        xdotool(self.display, "click", "1")

    def shot(self, dpy):
        x, y, w, h = self.geometry()
        return dpy.grab(x, y, w, h)

    def log(self):
        try:
            with open(self.log_path, "rb") as f:
                f.seek(self._log_start)  # this run's lines only, where runs share the file
                return f.read().decode("utf-8", "replace")
        except FileNotFoundError:
            return ""

    def output(self):
        self.out.flush()
        with open(self.out.name, encoding="utf-8", errors="replace") as f:
            return f.read()[-4000:]

    def alive(self):
        return self.proc.poll() is None

    def cpu_seconds(self):
        with open(f"/proc/{self.proc.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        tick = os.sysconf("SC_CLK_TCK")
        return (int(fields[11]) + int(fields[12])) / tick  # utime, stime

    def peak_rss_kib(self):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
        return None

    def close_window(self):
        """Asks the window to close, as its title bar's close button does."""
        close_window(self.display, int(self.window))

    def wait_exit(self, timeout):
        """The program's exit code, once it has ended by itself within timeout seconds."""
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise TimeoutError("the program did not end within %.0f s" % timeout) from None

    def stop(self):
        self.procs.stop(self.proc)

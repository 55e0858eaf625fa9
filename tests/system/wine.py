#!/usr/bin/python3
"""The Windows program under Wine for the end-to-end scenarios.

A Wine prefix is made once (wineboot, a Hangul font standing in for Malgun Gothic, the Windows
test window built with mingw-w64) and each scenario runs in a copy of its own, hard links for
the files Wine only reads, so that its registry, its temp folder (where the program's log is),
its clipboard and its wineserver are the scenario's own.

    tests/system/wine.py prepare     # makes the prefix (ctest runs this once as a fixture)
"""

import fcntl
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time

import harness

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"
MINGW_CC = "x86_64-w64-mingw32-gcc"
HANGUL_FONT = "/usr/share/fonts/truetype/nanum/NanumGothic.ttf"  # Debian package fonts-nanum
TESTWIN_SOURCE = os.path.join(HERE, "testwin_win.c")
TESTWIN_EXE = "testwin_win.exe"
REGISTRY_FILES = ("system.reg", "user.reg", "userdef.reg")


def program_path():
    """The Windows program in its distribution folder, or None when it is not built."""
    env = os.environ.get("NORV_WINDOWS_PROGRAM")
    candidates = [env] if env else [os.path.join(TOP, "build-windows", "dist", "tavik-remote.exe")]
    for p in candidates:
        if p and os.path.isfile(p):
            return p
    return None


def missing():
    """Why the Windows program cannot run here, or None."""
    if program_path() is None:
        return "the Windows program is not built (build-windows/dist/tavik-remote.exe, or NORV_WINDOWS_PROGRAM)"
    if not os.access(WINE, os.X_OK):
        return "Wine is not installed (Debian package wine64)"
    if shutil.which(MINGW_CC) is None:
        return "mingw-w64 is not installed (Debian package gcc-mingw-w64-x86-64)"
    if not os.path.isfile(HANGUL_FONT):
        return "the Hangul font is not installed (Debian package fonts-nanum)"
    return None


def template_dir():
    """Where the prepared prefix is kept (700 MB, most of it shared by the scenarios' copies):
    outside the checkout, and kept across reboots where /var/tmp is writable."""
    if os.environ.get("NORV_WINE_TEMPLATE"):
        return os.environ["NORV_WINE_TEMPLATE"]
    base = "/var/tmp" if os.access("/var/tmp", os.W_OK) else tempfile.gettempdir()
    return os.path.join(base, "norv-wine-template-%d" % os.getuid())


def wine_env(prefix, display=None, base=None):
    """The environment for Wine in prefix: quiet, no Mono or Gecko installer, no debugger
    holding a crashed program open (it ends with the fault's code instead), and none of the
    caller's GStreamer variables (the program finds its plugins beside itself)."""
    env = {k: v for k, v in (os.environ if base is None else base).items() if not k.startswith("GST_")}
    env.update(WINEPREFIX=prefix, WINEARCH="win64", WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d")
    # Wine finds the prefix's wineserver in a folder under TMPDIR: every process of the prefix
    # needs the same one, or it starts a second server, a Windows of its own.
    env.pop("TMPDIR", None)
    if "TMPDIR" in os.environ:
        env["TMPDIR"] = os.environ["TMPDIR"]
    env.pop("WAYLAND_DISPLAY", None)
    if display is None:
        env.pop("DISPLAY", None)
    else:
        env["DISPLAY"] = display
    return env


def windows_path(path):
    """A Unix path as the program sees it through Wine's Z: drive."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def _key():
    h = hashlib.sha256()
    h.update(subprocess.run([WINE, "--version"], capture_output=True, text=True).stdout.encode())
    for path in (TESTWIN_SOURCE, HANGUL_FONT, __file__):
        with open(path, "rb") as f:
            h.update(hashlib.sha256(f.read()).digest())
    return h.hexdigest()


def _user_dir(prefix):
    users = os.path.join(prefix, "drive_c", "users")
    names = [n for n in os.listdir(users) if n != "Public"]
    if len(names) != 1:
        raise RuntimeError("the Wine prefix %s has users %s, not one" % (prefix, names))
    return os.path.join(users, names[0])


def _run(argv, what, timeout, **kw):
    out = subprocess.run(argv, capture_output=True, text=True, timeout=timeout, **kw)
    if out.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (what, out.returncode, (out.stderr or out.stdout)[-2000:]))
    return out


def prepare(template=None):
    """Makes the prefix template once; a template made from the same inputs is kept. Returns
    its folder."""
    template = template or template_dir()
    os.makedirs(os.path.dirname(template) or ".", exist_ok=True)
    key = _key()
    with open(template + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        marker = os.path.join(template, "ready")
        try:
            with open(marker) as f:
                if f.read().strip() == key:
                    return template
        except FileNotFoundError:
            pass
        t0 = time.monotonic()
        shutil.rmtree(template, ignore_errors=True)
        work = template + ".new"
        shutil.rmtree(work, ignore_errors=True)
        prefix = os.path.join(work, "prefix")
        os.makedirs(work)
        env = wine_env(prefix)
        try:
            _run([WINE, "wineboot", "--init"], "wineboot --init", 300, env=env)
            _run([WINESERVER, "-w"], "waiting for the wineserver", 120, env=env)
        finally:
            _forget_server(prefix)
        fonts = os.path.join(prefix, "drive_c", "windows", "Fonts")
        os.makedirs(fonts, exist_ok=True)
        shutil.copyfile(HANGUL_FONT, os.path.join(fonts, "malgun.ttf"))
        _run([MINGW_CC, "-O2", "-s", "-Wall", "-Wextra", "-Werror", "-std=c11", "-o",
              os.path.join(work, TESTWIN_EXE), TESTWIN_SOURCE, "-lgdi32", "-luser32"],
             "building the Windows test window", 120)
        with open(os.path.join(work, "ready"), "w") as f:
            f.write(key + "\n")
        os.rename(work, template)
        print("wine prefix made in %.1f s: %s" % (time.monotonic() - t0, template), flush=True)
        return template


def _forget_server(prefix):
    """Removes the prefix's record of its wineserver's socket folder, and the folder (once the
    server is gone)."""
    record = os.path.join(prefix, "wineserver")
    try:
        with open(record) as f:
            name = f.read().strip()
        os.unlink(record)
    except FileNotFoundError:
        return
    if name and "/" not in name:
        shutil.rmtree(os.path.join(tempfile.gettempdir(), name), ignore_errors=True)


class Prefix:
    """A scenario's own copy of the prepared prefix, with its own wineserver."""

    def __init__(self, procs, display):
        template = prepare()
        self.display = display
        # Beside the template: hard links need the same file system.
        self.root = tempfile.mkdtemp(prefix="norv-wine-run-", dir=os.path.dirname(template))
        self.path = os.path.join(self.root, "prefix")
        # Hard links: Wine replaces the registry files as a whole when it saves them, and never
        # writes the DLLs it put there; the registry is copied anyway, as it changes on every run.
        _run(["cp", "-al", os.path.join(template, "prefix"), self.path], "copying the Wine prefix", 60)
        for name in REGISTRY_FILES:
            dst = os.path.join(self.path, name)
            os.unlink(dst)
            shutil.copyfile(os.path.join(template, "prefix", name), dst)
        self.testwin_exe = os.path.join(template, TESTWIN_EXE)
        self.temp_dir = os.path.join(_user_dir(self.path), "Temp")
        self.env = wine_env(self.path, display)

    def command(self, exe, *args):
        return [WINE, exe, *args]

    def close(self):
        """Ends every Wine process of the prefix and its wineserver, then removes the copy.
        Called once the scenario's own processes are gone, so that none starts a server anew."""
        subprocess.run([WINESERVER, "-k"], env=self.env, capture_output=True, timeout=30)
        subprocess.run([WINESERVER, "-w"], env=self.env, capture_output=True, timeout=30)
        _forget_server(self.path)
        if not os.environ.get("NORV_SYSTEM_KEEP"):
            shutil.rmtree(self.root, ignore_errors=True)


class WineProgram(harness.Program):
    """The Windows program from its distribution folder, run by Wine in the scenario's prefix.
    Its window belongs to a Wine process, found by its title like the Linux program's; its
    log file is in the Wine user's temp folder. The started process is the program itself, so
    its exit code is the program's."""

    window_timeout = 60  # the prefix's first process also starts the wineserver and its services

    def __init__(self, prefix, *args, **kw):
        self.prefix = prefix
        super().__init__(*args, **kw)

    def command(self, env):
        return self.prefix.command(program_path()), wine_env(self.prefix.path, self.display, env)

    @property
    def log_path(self):
        return os.path.join(self.prefix.temp_dir, "Tavik-remote.log")


def main():
    if len(sys.argv) != 2 or sys.argv[1] != "prepare":
        print(__doc__, file=sys.stderr)
        return 2
    why = missing()
    if why:
        print("SKIP: %s" % why)
        return 77
    prepare()
    return 0


if __name__ == "__main__":
    sys.exit(main())

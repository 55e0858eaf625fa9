#!/usr/bin/python3
"""The Windows program under Wine for the tests that run it (the system scenarios,
tests/windows/smoke.py, tests/e2e/streaming_e2e.py --wine).

A Wine prefix is made once (wineboot, a Hangul font standing in for Malgun Gothic, the Windows
test window built with mingw-w64) and each run works in a copy of its own, hard links for
the files Wine only reads, so that its registry, its temp folder (where the program's log is),
its clipboard and its wineserver are the run's own.

    tests/system/wine.py prepare     # makes the prefix (ctest runs this once as a fixture)
"""

import fcntl
import glob
import hashlib
import os
import re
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
MALGUN_GOTHIC = "C:\\Windows\\Fonts\\malgun.ttf"  # where the program takes its Hangul font from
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
    return wine_missing()


def wine_missing():
    """Why no prefix can be made here, or None."""
    if not os.access(WINE, os.X_OK):
        return "Wine is not installed (Debian package wine64)"
    if shutil.which(MINGW_CC) is None:
        return "mingw-w64 is not installed (Debian package gcc-mingw-w64-x86-64)"
    if not os.path.isfile(HANGUL_FONT):
        return "the Hangul font is not installed (Debian package fonts-nanum)"
    return None


TEMPLATE_NAME = "norv-wine-template-%d" % os.getuid()
STALE_TEMPLATE_DAYS = 3


def template_dir(key):
    """Where the prepared prefix made from the inputs with this key is kept (700 MB, most of it
    shared by the runs' copies): outside the checkout, kept across reboots where /var/tmp is
    writable, and named by its key, so that checkouts with different inputs on one machine
    each keep theirs instead of remaking one another's."""
    if os.environ.get("NORV_WINE_TEMPLATE"):
        return os.environ["NORV_WINE_TEMPLATE"]
    return os.path.join(_template_base(), "%s-%s" % (TEMPLATE_NAME, key[:16]))


def _template_base():
    return "/var/tmp" if os.access("/var/tmp", os.W_OK) else tempfile.gettempdir()


def wine_env(prefix, display=None, base=None):
    """The environment for Wine in prefix: quiet, no Mono or Gecko installer, no debugger
    holding a crashed program open (it ends with the fault's code instead), and none of the
    caller's GStreamer variables (the program finds its plugins beside itself) nor its TEMP
    and TMP (the program's come from the prefix's registry, see user_temp_folder)."""
    env = {k: v for k, v in (os.environ if base is None else base).items()
           if not k.startswith("GST_") and k not in ("TEMP", "TMP")}
    # Absolute: the program may be started from another working folder.
    env.update(WINEPREFIX=os.path.abspath(prefix), WINEARCH="win64", WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d")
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
    """A Unix path as the program sees it through Wine's Z: drive (the whole file system in a
    prefix wineboot made)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def unix_path(prefix, path):
    """A path the program names (C:\\users\\...) as a Unix path, through the prefix's drive
    links (dosdevices/c: -> ../drive_c); the parts that do not exist yet as they are named."""
    drive, sep, rest = path.partition(":")
    if not sep or len(drive) != 1:
        raise RuntimeError("%r is not a path on a drive" % path)
    path = os.path.realpath(os.path.join(prefix, "dosdevices", drive.lower() + ":"))
    for part in [p for p in rest.split("\\") if p]:
        # Wine finds names without regard to case, as Windows does.
        try:
            names = os.listdir(path)
        except (FileNotFoundError, NotADirectoryError):
            names = []
        path = os.path.join(path, next((n for n in names if n.lower() == part.lower()), part))
    return path


_REG_VALUE = re.compile(r'^"((?:[^"\\]|\\.)*)"=(?:str\(2\):)?"((?:[^"\\]|\\.)*)"$')


def _unescape(text):
    return re.sub(r"\\(.)", r"\1", text)


def _registry(path, key):
    """The string values of one key in a Wine registry file (system.reg, user.reg), as
    {name: value}; names of keys compare without case, as Windows does."""
    values, inside = {}, False
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("["):
                inside = _unescape(line[1:line.rindex("]")]).lower() == key.lower()
            elif inside:
                found = _REG_VALUE.match(line)
                if found:
                    values[_unescape(found.group(1))] = _unescape(found.group(2))
    return values


def _user_sid(prefix):
    with open(os.path.join(prefix, "user.reg"), encoding="utf-8", errors="replace") as f:
        for line in f:
            found = re.match(r"^;; All keys relative to REGISTRY\\\\User\\\\(S-[0-9-]+)$", line.strip())
            if found:
                return found.group(1)
    raise RuntimeError("the Wine prefix %s names no user in user.reg" % prefix)


def _profile_path(prefix):
    profile = _registry(os.path.join(prefix, "system.reg"),
                        "Software\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\" + _user_sid(prefix))
    if "ProfileImagePath" not in profile:
        raise RuntimeError("the Wine prefix %s sets no profile folder for its user" % prefix)
    return profile["ProfileImagePath"]


def user_folder(prefix):
    """The Wine user's profile folder (%USERPROFILE%) as a Unix path, as the prefix's
    registry sets it."""
    return unix_path(prefix, _profile_path(prefix))


def user_temp_folder(prefix):
    """The Wine user's %TEMP% (where the program writes its log) as a Unix path, as the
    prefix's registry sets it (Wine 8: C:\\users\\<user>\\Temp)."""
    temp = _registry(os.path.join(prefix, "user.reg"), "Environment").get("TEMP")
    if temp is None:
        raise RuntimeError("the Wine prefix %s sets no TEMP folder" % prefix)
    if "%" in temp:
        temp = re.sub("%USERPROFILE%", lambda _: _profile_path(prefix), temp, flags=re.IGNORECASE)
    return unix_path(prefix, temp)


def _key():
    h = hashlib.sha256()
    h.update(subprocess.run([WINE, "--version"], capture_output=True, text=True).stdout.encode())
    for path in (TESTWIN_SOURCE, HANGUL_FONT, __file__):
        with open(path, "rb") as f:
            h.update(hashlib.sha256(f.read()).digest())
    return h.hexdigest()


def _run(argv, what, timeout, **kw):
    out = subprocess.run(argv, capture_output=True, text=True, timeout=timeout, **kw)
    if out.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (what, out.returncode, (out.stderr or out.stdout)[-2000:]))
    return out


def prepare(template=None):
    """Makes the prefix template once; a template made from the same inputs is kept. Returns
    its folder."""
    key = _key()
    template = template or template_dir(key)
    os.makedirs(os.path.dirname(template) or ".", exist_ok=True)
    with open(template + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        marker = os.path.join(template, "ready")
        try:
            with open(marker) as f:
                if f.read().strip() == key:
                    os.utime(marker)  # in use: see _remove_stale_templates
                    return template
        except FileNotFoundError:
            pass
        _remove_stale_templates(template)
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
        font = unix_path(prefix, MALGUN_GOTHIC)
        os.makedirs(os.path.dirname(font), exist_ok=True)
        shutil.copyfile(HANGUL_FONT, font)
        _run([MINGW_CC, "-O2", "-s", "-Wall", "-Wextra", "-Werror", "-std=c11", "-o",
              os.path.join(work, TESTWIN_EXE), TESTWIN_SOURCE, "-lgdi32", "-luser32"],
             "building the Windows test window", 120)
        with open(os.path.join(work, "ready"), "w") as f:
            f.write(key + "\n")
        os.rename(work, template)
        print("wine prefix made in %.1f s: %s" % (time.monotonic() - t0, template), flush=True)
        return template


def _remove_stale_templates(keep):
    """Removes the templates other inputs made that no run has used for some days (each is
    700 MB): a checkout that still uses one remakes it."""
    cutoff = time.time() - STALE_TEMPLATE_DAYS * 86400
    for marker in glob.glob(os.path.join(_template_base(), TEMPLATE_NAME + "-*", "ready")):
        folder = os.path.dirname(marker)
        if folder == keep or os.path.getmtime(marker) > cutoff:
            continue
        with open(folder + ".lock", "w") as lock:
            try:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except BlockingIOError:
                continue  # being made right now
            shutil.rmtree(folder, ignore_errors=True)
            os.unlink(folder + ".lock")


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
    """A run's own copy of the prepared prefix, with its own wineserver and registry; the
    Windows program's log is in its temp_dir. Closed (or left as a context manager) once the
    run's Wine processes are gone."""

    def __init__(self, display):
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
        self.temp_dir = user_temp_folder(self.path)
        self.env = wine_env(self.path, display)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def command(self, exe, *args):
        return [WINE, exe, *args]

    def environment(self, base):
        """base (the caller's environment for a program) made fit for Wine in this prefix."""
        return wine_env(self.path, self.display, base)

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
        return self.prefix.command(program_path()), self.prefix.environment(env)

    @property
    def log_path(self):
        return os.path.join(self.prefix.temp_dir, "Tavik-remote.log")


def main():
    if len(sys.argv) != 2 or sys.argv[1] != "prepare":
        print(__doc__, file=sys.stderr)
        return 2
    # ctest runs this after the Windows build: without the program no run needs a prefix.
    why = missing()
    if why:
        print("SKIP: %s" % why)
        return 77
    prepare()
    return 0


if __name__ == "__main__":
    sys.exit(main())

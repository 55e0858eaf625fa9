#!/usr/bin/python3
r"""The Windows program under Wine, started from its distribution folder with no GStreamer
variables set: its window "Tavik 원격프로그램" opens on a private Xvfb, it writes its log into
the Wine user's temporary folder, takes its Hangul font from C:\Windows\Fonts\malgun.ttf,
and closing the window ends it with exit code 0.

    tests/windows/smoke.py --program build-windows/dist/tavik-remote.exe
The program runs in a Wine prefix of this run's own, copied from the one tests/system/wine.py
prepares. Exit code 0 passed, 1 failed.
"""

import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "system"))
import wine  # noqa: E402

TITLE = "Tavik 원격프로그램"
START_LINE = "=== Tavik 원격프로그램 시작 ==="
LOG_NAME = "Tavik-remote.log"
NO_FONT_LINE = "한글 폰트를 찾지 못했습니다"


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def start_xvfb(procs):
    for _ in range(50):
        number = random.randint(500, 899)
        if not os.path.exists(f"/tmp/.X11-unix/X{number}") and not os.path.exists(f"/tmp/.X{number}-lock"):
            break
    procs.append(subprocess.Popen(["Xvfb", f":{number}", "-screen", "0", "1280x800x24", "-noreset",
                                   "-nolisten", "tcp"], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL))
    deadline = time.monotonic() + 10
    while not os.path.exists(f"/tmp/.X11-unix/X{number}"):
        check(time.monotonic() < deadline, "Xvfb did not start")
        time.sleep(0.05)
    return f":{number}"


def find_window(display, program, deadline):
    """The program's visible top-level window, by its exact title."""
    while True:
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{TITLE}$"],
                             env=dict(os.environ, DISPLAY=display), capture_output=True, text=True)
        if out.stdout.split():
            return int(out.stdout.split()[0])
        check(program.poll() is None, "the program ended (exit %s) before its window opened" % program.returncode)
        check(time.monotonic() < deadline, "no window titled %r appeared" % TITLE)
        time.sleep(0.1)


def ask_window_to_close(display, window):
    """WM_DELETE_WINDOW, as a window manager sends it when the close box is clicked."""
    tool = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "window", "close_window.py")
    done = subprocess.run([sys.executable, tool, str(window)], env=dict(os.environ, DISPLAY=display),
                          capture_output=True, text=True)
    check(done.returncode == 0, "close_window.py failed: %s" % done.stderr.strip())


def run(program_path, prefix, workdir):
    procs = []
    try:
        log = os.path.join(prefix.temp_dir, LOG_NAME)
        output = open(os.path.join(workdir, "wine-output.txt"), "wb")
        started = time.monotonic()
        # Started from a folder of its own: what the program needs is found beside the exe,
        # not in the working folder.
        program = subprocess.Popen(prefix.command(os.path.abspath(program_path)), cwd=workdir, env=prefix.env,
                                   stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT,
                                   start_new_session=True)
        procs.append(program)
        display = prefix.display
        window = find_window(display, program, started + 60)
        print("window %s open %.1f s after start" % (TITLE, time.monotonic() - started))

        check(os.path.exists(log), "no log in the Wine user's temporary folder (%s)" % log)
        deadline = time.monotonic() + 10
        while START_LINE not in open(log, encoding="utf-8", errors="replace").read():
            check(time.monotonic() < deadline, "the log has no start line")
            time.sleep(0.1)

        ask_window_to_close(display, window)
        try:
            code = program.wait(20)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end within 20 s of its window being closed")
        check(code == 0, "exit code %d after the window was closed, not 0" % code)
        # The Hangul font comes from C:\Windows\Fonts\malgun.ttf (the prefix's stand-in).
        check(NO_FONT_LINE not in open(log, encoding="utf-8", errors="replace").read(),
              "the program found no Hangul font")
    finally:
        stop(procs)


def stop(procs):
    for p in reversed(procs):
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True, help="tavik-remote.exe in its distribution folder")
    args = parser.parse_args()
    workdir = tempfile.mkdtemp(prefix="norv-wine-smoke-")
    xvfb = []
    try:
        with wine.Prefix(start_xvfb(xvfb)) as prefix:
            try:
                run(args.program, prefix, workdir)
                print("Windows program under Wine: 1 passed, 0 failed")
                return 0
            except Failure as error:
                print("FAILED: %s" % error)
                for what, path in (("Wine output", os.path.join(workdir, "wine-output.txt")),
                                   ("program log", os.path.join(prefix.temp_dir, LOG_NAME))):
                    if os.path.exists(path):
                        print("--- %s ---" % what)
                        print(open(path, encoding="utf-8", errors="replace").read()[-4000:])
                return 1
    finally:
        stop(xvfb)
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

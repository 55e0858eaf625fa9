#!/usr/bin/python3
"""Figures of the whole program, measured with the aiortc agent in a private network namespace
and a private Xvfb, beside the GStreamer reference sender measured the same way:

  * glass to glass: from a screen change (a window repainted, time-stamped once the X server
    has done it) to the first decoded picture at the agent that shows it; median and p95 over
    N changes, at 1920 x 1080 and 3840 x 2160, for the program and for the reference sender;
  * CPU time per second of streaming and peak resident memory of the program;
  * time from the program's start to its window's first drawn frame;
  * time from Enter in the window to the first decoded picture at the agent (the aiortc agent,
    and the browser agent when Chromium is there).

    tests/system/bench.py [--changes 100] [--sizes 1920x1080,3840x2160] [--senders program,anchor]
"""

import argparse
import asyncio
import os
import random
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402

PALETTE = [(255, 0, 255), (0, 255, 255), (255, 128, 0), (0, 0, 0), (255, 255, 255), (0, 128, 0)]
PATCH = (0.70, 0.15, 0.20, 0.25)  # x, y, w, h as fractions of the screen, clear of the window


def pct(values, p):
    s = sorted(values)
    k = (len(s) - 1) * p
    lo, hi = int(k), min(int(k) + 1, len(s) - 1)
    return s[lo] + (s[hi] - s[lo]) * (k - lo)


async def glass_to_glass(world, agent_impl, changes, timeout=3.0):
    """Latencies in seconds of `changes` repaints of a patch, as seen by the aiortc agent."""
    from aiortc_agent import close_to

    w, h = world.screen
    px, py, pw, ph = (int(PATCH[0] * w), int(PATCH[1] * h), int(PATCH[2] * w), int(PATCH[3] * h))
    fx, fy = PATCH[0] + PATCH[2] / 2, PATCH[1] + PATCH[3] / 2
    patch = world.x.patch(px, py, pw, ph, PALETTE[-1])
    await agent_impl.wait_picture(lambda p: close_to(p.pixel(fx, fy), PALETTE[-1]), 10)
    out, split, missed = [], [], 0
    for i in range(changes):
        rgb = PALETTE[i % len(PALETTE)]  # never the colour before it
        fut = agent_impl.watch(lambda p, rgb=rgb: close_to(p.pixel(fx, fy), rgb, 30))
        world.x.recolour(patch, rgb)
        t0 = time.monotonic()
        try:
            pic = await asyncio.wait_for(fut, timeout)
            out.append(pic.arrived - t0)
            if pic.first_packet is not None:
                split.append((pic.first_packet - t0, pic.arrived - pic.first_packet))
        except asyncio.TimeoutError:
            missed += 1
        # Not in step with the frame clock.
        await asyncio.sleep(random.uniform(0.12, 0.3))
    world.x.destroy(patch)
    return out, missed, split


async def run_program(size, changes, stats):
    from run import World, FIRST_FRAME_BOUND

    world = World("aiortc", screen=size)
    try:
        await world.open(testwin=False)
        prog_started = time.monotonic()
        world.program = harness.Program(world.procs, world.display, world.server.ws_url)
        world.program.wait_window()
        # The window's first frame: its area no longer black.
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            x, y, ww, wh = world.program.geometry()
            shot = world.x.grab(x, y, ww, wh)
            if shot.at(ww // 2, 5) != (0, 0, 0) and shot.at(ww // 2, wh - 5) != (0, 0, 0):
                break
            await asyncio.sleep(0.005)
        stats["window_first_frame_s"] = time.monotonic() - prog_started
        world.program.move(40, 40)
        await world.submit_code()
        arrived = await world.agent.wait_first_frame(FIRST_FRAME_BOUND * 2)
        stats["enter_to_first_frame_s"] = arrived - world.enter_at
        stats["steps"] = enter_steps(world, arrived)
        await world.agent.wait_more_frames(10, 10)
        cpu0, t0 = world.program.cpu_seconds(), time.monotonic()
        measured = await glass_to_glass(world, world.agent.impl, changes)
        cpu1, t1 = world.program.cpu_seconds(), time.monotonic()
        stats["cpu_per_s"] = (cpu1 - cpu0) / (t1 - t0)
        stats["peak_rss_mib"] = world.program.peak_rss_kib() / 1024.0
        stats["picture"] = await world.agent.size()
        return measured
    except BaseException:
        print(world.describe()[-6000:], file=sys.stderr)
        raise
    finally:
        await world.close()


async def run_anchor(size, changes, stats):
    from run import World

    world = World("aiortc", screen=size)
    try:
        await world.open(testwin=False)
        await world.share_anchor(timeout=20)
        await world.agent.wait_more_frames(10, 10)
        measured = await glass_to_glass(world, world.agent.impl, changes)
        stats["picture"] = await world.agent.size()
        return measured
    finally:
        await world.close()


async def run_browser_enter(size, stats):
    """Enter to the first picture in the browser agent, which asks for a keyframe as soon as
    it cannot decode; the aiortc agent waits for the next one the encoder makes by itself."""
    from agents import missing
    from run import World, FIRST_FRAME_BOUND

    if missing("browser"):
        return
    world = World("browser", screen=size)
    try:
        await world.open(testwin=False)
        world.start_program()
        await world.submit_code()
        arrived = await world.agent.wait_first_frame(FIRST_FRAME_BOUND * 2)
        stats["browser_enter_s"] = arrived - world.enter_at
        stats["browser_steps"] = enter_steps(world, arrived)
    finally:
        await world.close()


def enter_steps(world, arrived):
    """Where the time from Enter to the first picture goes, from the server's records."""
    def first(side, pred):
        for r in world.server.frames(side):
            m = r.json()
            if isinstance(m, dict) and pred(m):
                return r.t
        return None

    def is_sdp(m):
        return m.get("type") == "signal" and isinstance(m.get("payload"), dict) and "sdp" in m["payload"]

    marks = [
        ("join", first("customer", lambda m: m.get("type") == "join")),
        ("offer", first("customer", is_sdp)),
        ("answer", first("agent", is_sdp)),
        ("first picture", arrived),
    ]
    out, last = [], world.enter_at
    for name, t in marks:
        if t is not None:
            out.append("%s +%.0f ms" % (name, (t - last) * 1000))
            last = t
    return ", ".join(out)


def line(name, lat, missed):
    if not lat:
        return "%-26s no change seen (%d missed)" % (name, missed)
    return "%-26s median %6.1f ms   p95 %6.1f ms   min %6.1f ms   max %6.1f ms   (%d changes, %d missed)" % (
        name, statistics.median(lat) * 1000, pct(lat, 0.95) * 1000, min(lat) * 1000, max(lat) * 1000,
        len(lat), missed)


async def main(args):
    sizes = [tuple(int(v) for v in s.split("x")) for s in args.sizes.split(",")]
    senders = args.senders.split(",")
    results = {}
    for size in sizes:
        for sender in senders:
            stats = {}
            if sender == "program":
                if harness.program_path() is None:
                    print("program: not built, left out", flush=True)
                    continue
                lat, missed, split = await run_program(size, args.changes, stats)
                await run_browser_enter(size, stats)
            else:
                lat, missed, split = await run_anchor(size, args.changes, stats)
            stats["split"] = split
            results[(size, sender)] = (lat, missed, stats)
            print(line("%s %dx%d" % (sender, *size), lat, missed), flush=True)

    print()
    print("Glass to glass (screen change -> first decoded picture at the aiortc agent)")
    for (size, sender), (lat, missed, stats) in results.items():
        pic = stats.get("picture")
        name = "%-7s %dx%d" % (sender, *size)
        print("  " + line(name, lat, missed) + ("   picture %dx%d" % pic if pic else ""))
    print("Where it goes (medians): change -> first packet of the picture at the agent (the"
          " frame clock's wait, capture, encoding, sending) | first packet -> decoded (the agent)")
    for (size, sender), (lat, missed, stats) in results.items():
        split = stats.get("split")
        if split:
            print("  %-7s %dx%d   %6.1f ms | %5.1f ms   (%d pictures)" % (
                sender, *size, statistics.median(s[0] for s in split) * 1000,
                statistics.median(s[1] for s in split) * 1000, len(split)))
    for size in sizes:
        p, a = results.get((size, "program")), results.get((size, "anchor"))
        if p and a and p[0] and a[0]:
            ratio = statistics.median(p[0]) / statistics.median(a[0])
            print("  %dx%d: program median / reference median = %.2f (target <= 0.80)" % (*size, ratio))
    for (size, sender), (lat, missed, stats) in results.items():
        if sender != "program":
            continue
        print("Program at %dx%d:" % size)
        print("  CPU per second of streaming  %.2f s (%.0f %% of one core)" % (stats["cpu_per_s"], stats["cpu_per_s"] * 100))
        print("  peak resident memory         %.1f MiB" % stats["peak_rss_mib"])
        print("  start -> window's first frame %.0f ms" % (stats["window_first_frame_s"] * 1000))
        print("  Enter -> first decoded picture at the agent %.0f ms (%s)"
              % (stats["enter_to_first_frame_s"] * 1000, stats["steps"]))
        if "browser_enter_s" in stats:
            print("  Enter -> first picture in the browser agent %.0f ms (%s)"
                  % (stats["browser_enter_s"] * 1000, stats["browser_steps"]))


if __name__ == "__main__":
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--changes", type=int, default=100)
    p.add_argument("--sizes", default="1920x1080,3840x2160")
    p.add_argument("--senders", default="program,anchor")
    args = p.parse_args()
    harness.reexec_in_netns()
    # The decoder's complaints about pictures before the first keyframe are not figures.
    import ctypes.util
    avutil = ctypes.util.find_library("avutil")
    if avutil:
        ctypes.CDLL(avutil).av_log_set_level(8)  # AV_LOG_FATAL
    asyncio.run(main(args))

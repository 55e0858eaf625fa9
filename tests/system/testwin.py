#!/usr/bin/python3
"""A plain X window of one colour that reports what reaches it, one JSON object a line:
    {"ev":"ready","window":id}      once mapped
    {"ev":"press"|"release","button":n,"x":root x,"y":root y}
    {"ev":"key","keysym":name,"char":text}       for each key press
    {"ev":"keyup","keysym":name}
A click on it gives the keyboard focus to the window under the pointer, as a desktop would.

    DISPLAY=:N tests/system/testwin.py --geometry 400x300+760+390 --colour '#ffff00'
"""

import argparse
import ctypes
import ctypes.util
import json
import os
import sys
import tkinter


class _Focus:
    """Hands the keyboard focus back to the window under the pointer (PointerRoot), as a
    focus-follows-mouse desktop does. Without a window manager Tk's own focus -force does not
    take the focus from another program's window, and a focus set on Tk's window by another
    client leaves Tk ignoring the keys."""

    def __init__(self):
        self.x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.dpy = self.x11.XOpenDisplay(os.environ["DISPLAY"].encode())

    def follow_pointer(self):
        self.x11.XSetInputFocus(self.dpy, 1, 1, 0)  # PointerRoot, RevertToPointerRoot, CurrentTime
        self.x11.XSync(self.dpy, 0)


def emit(**kw):
    sys.stdout.write(json.dumps(kw, ensure_ascii=False) + "\n")
    sys.stdout.flush()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--geometry", default="400x300+760+390")
    p.add_argument("--colour", default="#ffff00")
    args = p.parse_args()

    root = tkinter.Tk()
    root.overrideredirect(True)
    root.geometry(args.geometry)
    root.configure(background=args.colour, cursor="crosshair")

    focus = _Focus()

    def on_press(e):
        focus.follow_pointer()
        emit(ev="press", button=e.num, x=e.x_root, y=e.y_root)

    def on_release(e):
        emit(ev="release", button=e.num, x=e.x_root, y=e.y_root)

    def on_key(e):
        emit(ev="key", keysym=e.keysym, char=e.char)

    def on_keyup(e):
        emit(ev="keyup", keysym=e.keysym)

    def on_wheel(e):
        emit(ev="wheel", button=e.num)

    root.bind("<ButtonPress-1>", on_press)
    root.bind("<ButtonPress-2>", on_press)
    root.bind("<ButtonPress-3>", on_press)
    root.bind("<ButtonRelease-1>", on_release)
    root.bind("<ButtonRelease-2>", on_release)
    root.bind("<ButtonRelease-3>", on_release)
    root.bind("<ButtonPress-4>", on_wheel)
    root.bind("<ButtonPress-5>", on_wheel)
    root.bind("<KeyPress>", on_key)
    root.bind("<KeyRelease>", on_keyup)

    def ready():
        root.update_idletasks()
        emit(ev="ready", window=root.winfo_id())

    root.after(50, ready)
    root.mainloop()


if __name__ == "__main__":
    main()

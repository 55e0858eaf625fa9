#!/usr/bin/python3
"""A plain X window of one colour that reports what reaches it, one JSON object a line:
    {"ev":"ready","window":id}      once mapped
    {"ev":"press"|"release","button":n,"x":root x,"y":root y}
    {"ev":"key","keysym":name,"char":text}       for each key press
    {"ev":"keyup","keysym":name}
A click gives it the keyboard focus, as a desktop's window manager would.

    DISPLAY=:N tests/system/testwin.py --geometry 400x300+760+390 --colour '#ffff00'
"""

import argparse
import json
import sys
import tkinter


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

    def on_press(e):
        root.focus_force()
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

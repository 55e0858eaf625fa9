"""Tells which screen the program's window shows, from a grab of its pixels, and finds its
button. The window is light-themed: code entry has a near-black connect button, a failure adds
red text, the sharing screen has a green disc before its title and a default-coloured stop
button, the ended screen holds only its heading and two short labels."""

from collections import Counter

GREEN_DISC = (34, 197, 94)
FAILURE_RED = (179, 38, 30)
CONNECT_FILL = (10, 10, 10)


def near(a, b, tol):
    return abs(a[0] - b[0]) <= tol and abs(a[1] - b[1]) <= tol and abs(a[2] - b[2]) <= tol


def background(shot):
    counts = Counter(shot.at(x, y) for y in range(0, shot.height, 7) for x in range(0, shot.width, 7))
    return counts.most_common(1)[0][0]


def button(shot, min_width=150, min_height=30, colour=None):
    """The largest filled rectangle of one colour other than the background: (x, y, w, h, rgb)
    in window coordinates, or None."""
    bg = background(shot)
    rows = []  # (y, x0, x1, rgb)
    for y in range(shot.height):
        x = 0
        while x < shot.width:
            c = shot.at(x, y)
            start = x
            while x < shot.width and near(shot.at(x, y), c, 2):
                x += 1
            if x - start >= min_width and not near(c, bg, 6) and (colour is None or near(c, colour, 8)):
                rows.append((y, start, x, c))
            x = max(x, start + 1)
    best = None
    group = []
    for row in rows + [None]:
        if group and (row is None or row[0] != group[-1][0] + 1 or abs(row[1] - group[-1][1]) > 4
                      or not near(row[3], group[-1][3], 6)):
            h = len(group)
            if h >= min_height:
                x0 = max(r[1] for r in group)
                x1 = min(r[2] for r in group)
                cand = (x0, group[0][0], x1 - x0, h, group[0][3])
                if best is None or cand[2] * cand[3] > best[2] * best[3]:
                    best = cand
            group = []
        if row is not None:
            group.append(row)
    return best


def content_bottom(shot, bg):
    for y in range(shot.height - 1, -1, -1):
        for x in range(0, shot.width, 2):
            if not near(shot.at(x, y), bg, 12):
                return y
    return 0


def classify(shot):
    """One of "sharing", "failed", "entry", "connecting", "ended"."""
    green = shot.count(lambda c: near(c, GREEN_DISC, 10), step=1)
    if green >= 20:
        return "sharing"
    red = shot.count(lambda c: near(c, FAILURE_RED, 12), step=1)
    fill = button(shot, colour=CONNECT_FILL)
    if fill is not None:
        return "failed" if red >= 10 else "entry"
    bg = background(shot)
    # The ended screen stops below its second label; the connecting screen still has the
    # code field and the spinner further down.
    return "ended" if content_bottom(shot, bg) < shot.height * 0.5 else "connecting"

"""Tells which screen the program's window shows, from a grab of its pixels, and finds its
button. The window is light-themed: code entry has a near-black connect button, a failure adds
red text, the sharing screen has a green disc before its title and a default-coloured stop
button, the ended screen holds only its heading and two short labels."""

from collections import Counter

GREEN_DISC = (34, 197, 94)
CONNECT_FILL = (10, 10, 10)


def near(a, b, tol):
    return abs(a[0] - b[0]) <= tol and abs(a[1] - b[1]) <= tol and abs(a[2] - b[2]) <= tol


def background(shot):
    counts = Counter(shot.at(x, y) for y in range(0, shot.height, 7) for x in range(0, shot.width, 7))
    return counts.most_common(1)[0][0]


def _row_spans(shot, y, min_width, max_gap=90):
    """Spans of one colour along a row, bridging gaps (the text drawn on a button or field)
    (a short label) of up to max_gap pixels: (x0, x1, rgb)."""
    runs = []
    x = 0
    while x < shot.width:
        c = shot.at(x, y)
        start = x
        while x < shot.width and near(shot.at(x, y), c, 2):
            x += 1
        if x - start >= 3:
            runs.append([start, x, c])
    spans = []
    for r in runs:
        for sp in reversed(spans[-3:]):
            if near(sp[2], r[2], 2) and r[0] - sp[1] <= max_gap:
                sp[1] = r[1]
                break
        else:
            spans.append(r)
    return [tuple(sp) for sp in spans if sp[1] - sp[0] >= min_width]


def button(shot, min_width=150, min_height=30, colour=None):
    """The largest filled rectangle of one colour other than the background, text on it
    allowed: (x, y, w, h, rgb) in the grab's coordinates, or None."""
    bg = background(shot)
    rows = []  # (y, x0, x1, rgb)
    for y in range(shot.height):
        for x0, x1, c in _row_spans(shot, y, min_width):
            if not near(c, bg, 6) and (colour is None or near(c, colour, 8)):
                rows.append((y, x0, x1, c))
    rows.sort(key=lambda r: (r[1], r[0]))
    best = None
    groups = []
    for row in rows:
        for g in groups:
            last = g[-1]
            # A few rows may be broken by a dense line of text.
            if 0 < row[0] - last[0] <= 4 and abs(row[1] - last[1]) <= 4 and near(row[3], last[3], 6):
                g.append(row)
                break
        else:
            groups.append([row])
    for g in groups:
        height = g[-1][0] - g[0][0] + 1
        if height >= min_height:
            x0 = max(r[1] for r in g)
            x1 = min(r[2] for r in g)
            cand = (x0, g[0][0], x1 - x0, height, g[0][3])
            if best is None or cand[2] * cand[3] > best[2] * best[3]:
                best = cand
    return best


FIELD_WHITE = (255, 255, 255)
HEADER_BOTTOM = 95  # the logo (which has a green dot of its own) and the heading end above this


def field(shot):
    """The code field: a white box about 200 points wide."""
    return button(shot, min_width=150, min_height=24, colour=FIELD_WHITE)


def field_ink(shot, box):
    """Dark pixels inside the code field: a caret alone makes a few dozen, typed digits
    hundreds."""
    fx, fy, fw, fh, _ = box
    return sum(1 for y in range(fy, fy + fh) for x in range(fx, fx + fw) if max(shot.at(x, y)) < 110)


def connect_button(shot, box=None):
    """The connect button below the code field (box: the field, when already found), or None
    (while connecting a spinner stands there instead)."""
    box = box or field(shot)
    if box is None:
        return None
    top = box[1] + box[3]
    found = button(Below(shot, top))
    if found is None:
        return None
    bx, by, bw, bh, rgb = found
    return bx, top + by, bw, bh, rgb


def code_complete(shot, box=None):
    """The connect button is enabled, i.e. the field holds all six digits: a disabled button
    is drawn dimmed towards the background."""
    found = connect_button(shot, box)
    return found is not None and near(found[4], CONNECT_FILL, 8)


def classify(shot):
    """One of "sharing", "failed", "entry", "connecting", "ended"."""
    green = 0
    for y in range(HEADER_BOTTOM, shot.height):
        for x in range(shot.width):
            if near(shot.at(x, y), GREEN_DISC, 10):
                green += 1
    if green >= 20:
        return "sharing"
    box = field(shot)
    if box is None:
        return "ended"
    # The failure text is thin and smoothed: count pixels that lean towards its red.
    red = shot.count(lambda c: c[0] >= 140 and c[0] - c[1] >= 60 and c[0] - c[2] >= 60, step=1)
    if red >= 10:
        return "failed"
    return "entry" if connect_button(shot, box) is not None else "connecting"


class Below:
    """The part of a grab below a row."""

    def __init__(self, shot, top):
        self.s, self.top = shot, top
        self.width, self.height = shot.width, shot.height - top

    def at(self, x, y):
        return self.s.at(x, y + self.top)

"""Running the Windows program under Wine for the tests: the Wine prefix from wine-prefix,
an environment without GStreamer's variables (the program must find its plugins beside
itself), and the Wine user's temporary folder, where the program writes its log."""

import os
import re

WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"


def wine_environment(prefix, display=None, base=None):
    # TEMP and TMP from the prefix's registry, not from the Linux side.
    env = {k: v for k, v in (base or os.environ).items()
           if not k.startswith("GST_") and k not in ("TEMP", "TMP")}
    # Absolute: the program may be started from another working folder.
    env.update(WINEPREFIX=os.path.abspath(prefix), WINEARCH="win64", WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=")
    if display is not None:
        env["DISPLAY"] = display
    return env


def user_temp_folder(prefix):
    """The Wine user's %TEMP% as a Linux path, as the prefix's registry sets it
    (Wine 8: C:\\users\\<user>\\Temp)."""
    with open(os.path.join(prefix, "user.reg"), encoding="utf-8", errors="replace") as f:
        for line in f:
            found = re.match(r'^"TEMP"="([A-Za-z]):\\\\(.*)"$', line.strip())
            if found and found.group(1).lower() == "c":
                parts = [p for p in found.group(2).split("\\\\") if p]
                return os.path.join(prefix, "drive_c", *parts)
    raise RuntimeError("the Wine prefix %s sets no TEMP folder on C:" % prefix)

"""Running the Windows program under Wine for the tests: the Wine prefix from wine-prefix,
an environment without GStreamer's variables (the program must find its plugins beside
itself), and the Wine user's temporary folder, where the program writes its log."""

import glob
import os

WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"


def wine_environment(prefix, display=None, base=None):
    env = {k: v for k, v in (base or os.environ).items() if not k.startswith("GST_")}
    env.update(WINEPREFIX=prefix, WINEARCH="win64", WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=")
    if display is not None:
        env["DISPLAY"] = display
    return env


def user_temp_folder(prefix):
    """The Wine user's %TEMP% (C:\\users\\<user>\\AppData\\Local\\Temp)."""
    found = glob.glob(os.path.join(prefix, "drive_c", "users", "*", "AppData", "Local", "Temp"))
    found = [f for f in found if os.path.basename(os.path.dirname(os.path.dirname(os.path.dirname(f)))) != "Public"]
    if not found:
        raise RuntimeError("no user temporary folder in the Wine prefix %s" % prefix)
    return found[0]

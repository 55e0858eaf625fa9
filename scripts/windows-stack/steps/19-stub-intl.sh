#!/bin/bash
# glib 2.74 needs libintl even with -Dnls=disabled and would otherwise clone proxy-libintl:
# a static identity libintl stands in (no translations in this build).
set -euo pipefail; . "$RECIPE/env.sh"
mkdir -p "$BLD/intl" "$PREFIX/include" "$PREFIX/lib"
$HOST-gcc-posix -O2 -c "$RECIPE/stub-intl/intl.c" -o "$BLD/intl/intl.o"
$HOST-ar rcs "$PREFIX/lib/libintl.a" "$BLD/intl/intl.o"
cp "$RECIPE/stub-intl/libintl.h" "$PREFIX/include/"

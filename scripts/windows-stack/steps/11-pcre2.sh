#!/bin/bash
set -euo pipefail; . "$RECIPE/env.sh"
rm -rf "$BLD/pcre2"; mkdir -p "$BLD/pcre2"; cd "$BLD/pcre2"
"$SRC/$(tree_of pcre2)/configure" --host=$HOST --prefix="$PREFIX" --disable-static --enable-shared \
  --enable-pcre2-8 --disable-pcre2-16 --disable-pcre2-32 --enable-unicode --disable-jit \
  CC=$HOST-gcc-posix
make -j"$JOBS" && make install

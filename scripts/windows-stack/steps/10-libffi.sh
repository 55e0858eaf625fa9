#!/bin/bash
set -euo pipefail; . "$RECIPE/env.sh"
rm -rf "$BLD/libffi"; mkdir -p "$BLD/libffi"; cd "$BLD/libffi"
"$SRC/$(tree_of libffi)/configure" --host=$HOST --prefix="$PREFIX" --disable-static --enable-shared \
  --disable-docs --disable-multi-os-directory CC=$HOST-gcc-posix
make -j"$JOBS" && make install

#!/bin/bash
set -euo pipefail; . "$RECIPE/env.sh"
rm -rf "$BLD/openssl"; mkdir -p "$BLD/openssl"; cd "$BLD/openssl"
# --libdir=lib: OpenSSL 3 would otherwise install into lib64 for mingw64.
"$SRC/$(tree_of openssl)/Configure" mingw64 --cross-compile-prefix=$HOST- --prefix="$PREFIX" \
  --libdir=lib shared no-tests no-legacy no-engine no-module
make -j"$JOBS" build_libs && make install_dev install_runtime_libs

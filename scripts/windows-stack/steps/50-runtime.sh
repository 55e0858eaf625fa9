#!/bin/bash
# The mingw runtime DLLs beside the stack's DLLs, and a check that every DLL the stack imports
# is either in the prefix or one Wine provides.
set -euo pipefail; . "$RECIPE/env.sh"
cp /usr/lib/gcc/$HOST/12-posix/{libstdc++-6.dll,libgcc_s_seh-1.dll} \
  /usr/$HOST/lib/{libwinpthread-1.dll,zlib1.dll} "$PREFIX/bin/"
have=$(cd "$PREFIX/bin" && ls ./*.dll | sed 's|^\./||' | tr 'A-Z' 'a-z')
missing=$(for f in "$PREFIX"/bin/*.dll "$PREFIX"/bin/*.exe "$PREFIX"/lib/gstreamer-1.0/*.dll; do
    $HOST-objdump -p "$f" | sed -n 's/^\s*DLL Name: //p'
  done | tr 'A-Z' 'a-z' | sort -u | while read -r d; do
    if ! grep -qx "$d" <<<"$have" && ! [ -e "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/$d" ]; then
      echo "$d"
    fi
  done)
[ -z "$missing" ] || { echo "imported but found neither in the prefix nor in Wine: $missing"; exit 1; }

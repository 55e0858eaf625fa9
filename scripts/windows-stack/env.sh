# Sourced by every step. setup-windows exports STACK (the cache folder of this stack's
# version), PREFIX (STACK/prefix) and RECIPE (this folder).
: "${STACK:?}" "${PREFIX:?}" "${RECIPE:?}"
export HOST=x86_64-w64-mingw32
export SRC=$STACK/src
export BLD=$STACK/build
export JOBS=${JOBS:-8}
export PKG_CONFIG_LIBDIR=$PREFIX/lib/pkgconfig:/usr/$HOST/lib/pkgconfig
export PKG_CONFIG_PATH=
export PKG_CONFIG_SYSROOT_DIR=
export CROSS=$STACK/cross.ini

# meson setup with everything this stack always wants: the cross file, the prefix, and
# never a subproject from the network.
stack_meson() {
  local name=$1 tree=$2; shift 2
  rm -rf "$BLD/$name"
  meson setup "$BLD/$name" "$SRC/$tree" --cross-file "$CROSS" --prefix="$PREFIX" \
    --buildtype=release --wrap-mode=nodownload "$@"
  ninja -C "$BLD/$name" -j"$JOBS" install
}

# cmake configure, build and install of a static library for Windows.
stack_cmake() {
  local name=$1 tree=$2; shift 2
  rm -rf "$BLD/$name"
  cmake -S "$SRC/$tree" -B "$BLD/$name" -G Ninja -DCMAKE_SYSTEM_NAME=Windows \
    -DCMAKE_SYSTEM_PROCESSOR=x86_64 -DCMAKE_C_COMPILER=$HOST-gcc-posix \
    -DCMAKE_CXX_COMPILER=$HOST-g++-posix -DCMAKE_RC_COMPILER=$HOST-windres \
    -DCMAKE_FIND_ROOT_PATH="/usr/$HOST;$PREFIX" -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER \
    -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" "$@"
  cmake --build "$BLD/$name" -j"$JOBS"
  cmake --install "$BLD/$name"
}

# Tree folder of a source package, from sources.txt.
tree_of() { awk -v p="$1" '$1 == p { print $3 }' "$RECIPE/sources.txt"; }

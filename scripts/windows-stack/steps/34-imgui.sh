#!/bin/bash
# Dear ImGui as Debian lays it out (include/imgui with backends/ and imgui_stdlib.h), built as
# a static library with the GLFW and OpenGL3 backends; pkg-config files for imgui and gl.
set -euo pipefail; . "$RECIPE/env.sh"
I=$SRC/$(tree_of imgui); O=$BLD/imgui
rm -rf "$O"; mkdir -p "$O" "$PREFIX/include/imgui/backends" "$PREFIX/lib/pkgconfig"
cp "$I"/*.h "$I/misc/cpp/imgui_stdlib.h" "$PREFIX/include/imgui/"
cp "$I/backends/imgui_impl_glfw.h" "$I/backends/imgui_impl_opengl3.h" \
  "$I/backends/imgui_impl_opengl3_loader.h" "$PREFIX/include/imgui/backends/"
pids=()
for f in imgui.cpp imgui_draw.cpp imgui_tables.cpp imgui_widgets.cpp imgui_demo.cpp \
         misc/cpp/imgui_stdlib.cpp backends/imgui_impl_glfw.cpp backends/imgui_impl_opengl3.cpp; do
  $HOST-g++-posix -O2 -std=c++17 -I"$I" -I"$PREFIX/include" -c "$I/$f" -o "$O/$(basename "$f" .cpp).o" &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p"; done
$HOST-ar rcs "$PREFIX/lib/libimgui.a" "$O"/*.o
cat >"$PREFIX/lib/pkgconfig/imgui.pc" <<PC
prefix=$PREFIX
libdir=\${prefix}/lib
includedir=\${prefix}/include/imgui
Name: imgui
Description: Dear ImGui with the GLFW and OpenGL3 backends (static)
Version: 1.86
Requires: glfw3
Libs: -L\${libdir} -limgui
Cflags: -I\${includedir}
PC
cat >"$PREFIX/lib/pkgconfig/gl.pc" <<PC
Name: gl
Description: OpenGL (opengl32 of Windows)
Version: 1.1
Libs: -lopengl32
Cflags:
PC

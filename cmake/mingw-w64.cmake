# Cross build for 64-bit Windows with Debian's mingw-w64 (POSIX thread model, so that
# std::thread, std::mutex and friends work) and a static runtime: the executables need no
# libstdc++/libgcc/winpthread DLLs beside them.
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
#         -DNORV_WINDOWS_STACK=$(scripts/setup-windows | tail -n 1)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(NORV_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${NORV_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${NORV_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${NORV_MINGW_PREFIX}-windres)
set(CMAKE_AR ${NORV_MINGW_PREFIX}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${NORV_MINGW_PREFIX}-ranlib CACHE FILEPATH "")

# NORV_WINDOWS_STACK: the prefix scripts/setup-windows builds (GStreamer, OpenSSL, OpenH264,
# GLFW, ImGui, libpng for Windows). Its libraries and pkg-config files come before the
# cross compiler's own; the build machine's pkg-config files are never seen.
set(NORV_WINDOWS_STACK "" CACHE PATH "Prefix of the Windows libraries (scripts/setup-windows)")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES NORV_WINDOWS_STACK)
set(CMAKE_FIND_ROOT_PATH ${NORV_WINDOWS_STACK} /usr/${NORV_MINGW_PREFIX})
set(ENV{PKG_CONFIG_LIBDIR} "${NORV_WINDOWS_STACK}/lib/pkgconfig:/usr/${NORV_MINGW_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# Windows 10 1703 and later: every API the program calls directly is declared.
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00 -DUNICODE -D_UNICODE")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00 -DUNICODE -D_UNICODE")

set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)

# Cross-compiles the Windows x86 build (32-bit hosts) with Debian's mingw-w64 (posix threads) and
# runs its programs under 32-bit Wine, so the same ctest serves this tree too.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# The exports are __stdcall here; hosts find them under their plain names (no @N), as on x64.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,--kill-at,--enable-stdcall-fixup")
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine)

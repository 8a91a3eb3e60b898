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
# Doubles are computed in SSE2 registers, as on x64, not in the x87 unit's 80 bits: the amounts
# of the registers round the same on both trees (12.345 x 100 gives 1234 on each), so both send
# the same bytes. Every x86 processor Windows runs on since Windows 8 has SSE2.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
# The exports are __stdcall here; hosts find them under their plain names (no @N), as on x64.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,--kill-at,--enable-stdcall-fixup")
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine)

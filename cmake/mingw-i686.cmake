# Cross-build for 32-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-i686).
# The -posix variant: the -win32 one has no std::mutex, which GoogleTest needs.
# Programs run through Wine (CMAKE_CROSSCOMPILING_EMULATOR), so ctest runs the
# tests as Windows programs; the caller sets up WINEPREFIX and friends.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(KIVMSG_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_C_COMPILER ${KIVMSG_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KIVMSG_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KIVMSG_MINGW_TRIPLET}-windres)

# Libraries, headers and CMake packages come from the MinGW tree and from any
# prefix the caller adds with -DCMAKE_FIND_ROOT_PATH (a cross-built GoogleTest):
# never from the build machine's own /usr, whose libraries are Linux ones.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${KIVMSG_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR wine)

# Cross-compiles the 32-bit Windows programs with Debian's mingw-w64.
set(KORVANE_MINGW_TARGET i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)

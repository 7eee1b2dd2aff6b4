# Cross-compiles the same Windows programs for x86-64, to measure them under
# 64-bit Wine at native speed; the programs delivered stay 32-bit.
set(KORVANE_MINGW_TARGET x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)

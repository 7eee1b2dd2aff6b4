# What both Windows toolchains share; each sets KORVANE_MINGW_TARGET and
# CMAKE_SYSTEM_PROCESSOR first.
#
# The win32 thread model needs no winpthread, and with the runtime linked in
# statically the programs import nothing but the system's own DLLs.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${KORVANE_MINGW_TARGET}-gcc-win32)
set(CMAKE_CXX_COMPILER ${KORVANE_MINGW_TARGET}-g++-win32)
set(CMAKE_RC_COMPILER ${KORVANE_MINGW_TARGET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KORVANE_MINGW_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

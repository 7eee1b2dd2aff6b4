# The interpreter of every Python suite: Debian's own, whose packages
# (python3-pefile among them) the suites may use.
set(KORVANE_PYTHON3 /usr/bin/python3 CACHE FILEPATH "The interpreter of the Python suites")

# What every Python suite gets in its environment: the shared module
# korvane_product, the build settings it reads, and a source tree left free of
# bytecode. Use as ENVIRONMENT "${KORVANE_PYTHON_ENVIRONMENT}".
set(KORVANE_PYTHON_ENVIRONMENT
  PYTHONPATH=${CMAKE_CURRENT_LIST_DIR}
  PYTHONDONTWRITEBYTECODE=1
  KORVANE_SCRAMBLE_MASK=${KORVANE_SCRAMBLE_MASK}
  KORVANE_ACK_TOKEN=${KORVANE_ACK_TOKEN}
  KORVANE_DEVICE_ADDRESS=${KORVANE_DEVICE_ADDRESS}
  # Each edition's version: its Windows version resource and its --version.
  KORVANE_DIRECT_VERSION=${KORVANE_DIRECT_VERSION}
  KORVANE_DISCOVERY_VERSION=${KORVANE_DISCOVERY_VERSION})
# Under the sanitizers the programs' speed and memory are the sanitizers',
# not their own: the suites leave out what measures them.
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
  list(APPEND KORVANE_PYTHON_ENVIRONMENT KORVANE_SANITIZED=1)
endif()

# The suites run the Windows programs against this build's korvane-devsim, so
# both builds must share the settings. Sets `out` to the settings in which the
# tree `windows_build_dir` differs from this build, empty when none does.
function(korvane_windows_settings_differ windows_build_dir out)
  set(differ "")
  if(EXISTS ${windows_build_dir}/CMakeCache.txt)
    load_cache(${windows_build_dir} READ_WITH_PREFIX windows_
               KORVANE_SCRAMBLE_MASK KORVANE_ACK_TOKEN KORVANE_DEVICE_ADDRESS)
    foreach(setting IN ITEMS KORVANE_SCRAMBLE_MASK KORVANE_ACK_TOKEN KORVANE_DEVICE_ADDRESS)
      string(TOUPPER "${windows_${setting}}" there)
      string(TOUPPER "${${setting}}" here)
      if(NOT "${there}" STREQUAL "${here}")
        list(APPEND differ "${setting} (${windows_${setting}} there, ${${setting}} here)")
      endif()
    endforeach()
  endif()
  list(JOIN differ ", " differ)
  set(${out} "${differ}" PARENT_SCOPE)
endfunction()

# Fails configuring when the tree `windows_build_dir` was built with other
# settings than this build; `what` names what needs them alike.
function(korvane_require_windows_settings windows_build_dir what)
  korvane_windows_settings_differ(${windows_build_dir} settings_differ)
  if(settings_differ)
    message(FATAL_ERROR "${what}: ${windows_build_dir} was built with other settings "
                        "than this build's korvane-devsim: ${settings_differ}")
  endif()
endfunction()

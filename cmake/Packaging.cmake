# What `cmake --install` and `cpack -G DEB` ship: the three Linux programs,
# their manual pages and bash completion, all in the install component
# `korvane`. Tests and benchmarks install nothing, and the package is built
# from this component alone, so nothing else can slip into it.
include(GNUInstallDirs)

set(KORVANE_PACKAGE_MAINTAINER "Korvane developers <korvane@localhost>"
    CACHE STRING "The Maintainer field of the Debian package")

# The manual pages are made from each program's own --help, so they cannot
# drift from it; docs/man/*.h2m add what --help has no room for.
find_program(KORVANE_HELP2MAN help2man)
if(NOT KORVANE_HELP2MAN)
  message(FATAL_ERROR "help2man is missing: the manual pages are made with it "
                      "(scripts/install-deps.sh native installs it)")
endif()
find_program(KORVANE_GZIP gzip REQUIRED)

set(man_names
  "korvane=write a firmware image into the device that answers a UDP broadcast"
  "korvane-direct=write a firmware image into the device at a fixed IPv4 address"
  "korvane-devsim=play the device for korvane and korvane-direct, for dry runs and tests")
if(TARGET korvane-window)
  list(APPEND man_names "korvane-window=a window that writes a dropped firmware image into every listed device")
endif()
set(man_pages "")
foreach(entry IN LISTS man_names)
  string(FIND "${entry}" "=" split)
  string(SUBSTRING "${entry}" 0 ${split} program)
  math(EXPR split "${split} + 1")
  string(SUBSTRING "${entry}" ${split} -1 summary)

  configure_file(${PROJECT_SOURCE_DIR}/docs/man/${program}.h2m.in
                 ${CMAKE_BINARY_DIR}/man/${program}.h2m @ONLY)
  set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
  # The front ends tell their own version; the emulator has none of its own.
  set(version_source "")
  if(program STREQUAL "korvane-devsim")
    set(version_source --version-string=${PROJECT_VERSION})
  endif()
  # The date comes from SOURCE_DATE_EPOCH when that is set.
  add_custom_command(
    OUTPUT ${page}.gz
    COMMAND ${KORVANE_HELP2MAN} --no-info --section=1
            --name=${summary}
            ${version_source}
            "--source=Korvane ${PROJECT_VERSION}"
            --include=${CMAKE_BINARY_DIR}/man/${program}.h2m
            --output=${page}
            $<TARGET_FILE:${program}>
    COMMAND ${KORVANE_GZIP} -9nf ${page}
    DEPENDS ${program} ${CMAKE_BINARY_DIR}/man/${program}.h2m
    COMMENT "Manual page ${program}(1) from ${program} --help"
    VERBATIM)
  list(APPEND man_pages ${page}.gz)
endforeach()
add_custom_target(korvane_man_pages ALL DEPENDS ${man_pages})

install(FILES ${man_pages}
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT korvane)
# bash-completion loads a file by the name of the command being completed.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/bash-completion/korvane
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
        COMPONENT korvane)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/bash-completion/korvane
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
        RENAME korvane-direct COMPONENT korvane)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/bash-completion/korvane
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
        RENAME korvane-devsim COMPONENT korvane)
install(FILES ${PROJECT_SOURCE_DIR}/docs/json-events.md ${PROJECT_SOURCE_DIR}/docs/json-report.md
              ${PROJECT_SOURCE_DIR}/docs/ledger.md
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/korvane COMPONENT korvane)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvane)
set(CPACK_PACKAGE_VENDOR Korvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${KORVANE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware updates over the local IPv4 network")
set(CPACK_PACKAGE_DESCRIPTION
  "korvane and korvane-direct write a firmware image of at most 524288 bytes
into a device over TCP port 9600, in 128-byte blocks, and report every step.
korvane finds the device by a UDP broadcast; korvane-direct uses the address
it was built with (${KORVANE_DEVICE_ADDRESS}). korvane-devsim plays the device
on loopback, for dry runs without hardware.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# The one component, however many others install rules may name later.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};korvane;/")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KORVANE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# korvane-window's rows reach screen readers through the accessibility bus.
if(TARGET korvane-window)
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "at-spi2-core")
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)

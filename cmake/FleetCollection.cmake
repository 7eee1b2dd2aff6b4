# The Ansible collection korvane.fleet (ansible/), built into a tarball that
# ships beside the Debian package: ${CMAKE_BINARY_DIR}/korvane-fleet-VERSION.tar.gz,
# installable with `ansible-galaxy collection install`.
find_program(KORVANE_ANSIBLE_GALAXY ansible-galaxy)
if(NOT KORVANE_ANSIBLE_GALAXY)
  message(STATUS "the Ansible collection is left out: ansible-galaxy (Debian package ansible-core) is missing")
  return()
endif()

file(STRINGS ${PROJECT_SOURCE_DIR}/ansible/galaxy.yml korvane_fleet_version REGEX "^version:")
string(REGEX REPLACE "^version: *" "" korvane_fleet_version "${korvane_fleet_version}")
set(KORVANE_FLEET_COLLECTION ${CMAKE_BINARY_DIR}/korvane-fleet-${korvane_fleet_version}.tar.gz)
file(GLOB_RECURSE korvane_fleet_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/ansible/*)
add_custom_command(
  OUTPUT ${KORVANE_FLEET_COLLECTION}
  # A home of its own, for the cache that ansible-galaxy makes there.
  COMMAND ${CMAKE_COMMAND} -E env ANSIBLE_HOME=${CMAKE_BINARY_DIR}/ansible-home
          ${KORVANE_ANSIBLE_GALAXY} collection build --force --output-path ${CMAKE_BINARY_DIR}
          ${PROJECT_SOURCE_DIR}/ansible
  DEPENDS ${korvane_fleet_sources}
  COMMENT "Building the Ansible collection korvane.fleet"
  VERBATIM)
add_custom_target(korvane_fleet_collection ALL DEPENDS ${KORVANE_FLEET_COLLECTION})

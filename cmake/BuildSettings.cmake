# The values the programs and the device share, fixed when they are built.
set(KORVANE_SCRAMBLE_MASK "0x5A" CACHE STRING "One-byte scramble mask shared with the device")
set(KORVANE_ACK_TOKEN "A55A4F4B0D0A" CACHE STRING "Six bytes ending every positive block answer, as hex, wire order")
set(KORVANE_DEVICE_ADDRESS "192.168.0.200" CACHE STRING "The direct edition's device address (dotted IPv4)")

if(NOT KORVANE_SCRAMBLE_MASK MATCHES "^0[xX][0-9a-fA-F][0-9a-fA-F]?$")
  message(FATAL_ERROR "KORVANE_SCRAMBLE_MASK must be one byte in hex, such as 0x5A")
endif()
if(NOT KORVANE_ACK_TOKEN MATCHES "^[0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F]$")
  message(FATAL_ERROR "KORVANE_ACK_TOKEN must be exactly twelve hex digits")
endif()
set(_octet "(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])")
if(NOT KORVANE_DEVICE_ADDRESS MATCHES "^${_octet}\\.${_octet}\\.${_octet}\\.${_octet}$")
  message(FATAL_ERROR "KORVANE_DEVICE_ADDRESS must be a dotted IPv4 address")
endif()
# Checked here, so the programs take it as a constant and never parse it.
set(KORVANE_DEVICE_ADDRESS_OCTETS "${CMAKE_MATCH_1}, ${CMAKE_MATCH_2}, ${CMAKE_MATCH_3}, ${CMAKE_MATCH_4}")

string(REGEX REPLACE "([0-9a-fA-F][0-9a-fA-F])" "0x\\1," _token_bytes "${KORVANE_ACK_TOKEN}")
string(REGEX REPLACE ",$" "" KORVANE_ACK_TOKEN_BYTES "${_token_bytes}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/BuildSettings.h.in
               ${CMAKE_BINARY_DIR}/generated/BuildSettings.h @ONLY)

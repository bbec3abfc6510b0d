include_guard(GLOBAL)
# The sound-server side of audio capture (libpulse: PulseAudio, or PipeWire
# through its PulseAudio service).
pkg_check_modules(LIBPULSE REQUIRED IMPORTED_TARGET GLOBAL libpulse)

add_library(briva_platform_audio STATIC
  ${CMAKE_CURRENT_LIST_DIR}/pulse_connection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse_policy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse_stream_connection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse_endpoints.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse_device_layer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse_output_layer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse_audio_sessions.cpp)
briva_target(briva_platform_audio)
target_link_libraries(briva_platform_audio PUBLIC briva_base PRIVATE PkgConfig::LIBPULSE)

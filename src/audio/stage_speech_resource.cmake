# Copies one fetched speech resource into the build after checking its
# SHA-256 against the pinned value (a script: cmake -DSOURCE=… -DSHA256=…
# -DDESTINATION=… -P stage_speech_resource.cmake).
if(NOT EXISTS "${SOURCE}")
  message(FATAL_ERROR "${SOURCE} is missing: run scripts/setup.sh (it installs resources/onnx with npm)")
endif()
file(SHA256 "${SOURCE}" actual)
if(NOT actual STREQUAL SHA256)
  message(FATAL_ERROR "${SOURCE} has SHA-256 ${actual}, expected ${SHA256}: refusing to ship it")
endif()
get_filename_component(directory "${DESTINATION}" DIRECTORY)
file(MAKE_DIRECTORY "${directory}")
file(COPY_FILE "${SOURCE}" "${DESTINATION}" ONLY_IF_DIFFERENT)
# The copy keeps the source's time when unchanged; the build compares times.
file(TOUCH_NOCREATE "${DESTINATION}")

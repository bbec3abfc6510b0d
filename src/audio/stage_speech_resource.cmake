# Copies one fetched speech resource into the build after checking its
# SHA-256 against the pinned value (a script: cmake -DSOURCE=… -DSHA256=…
# -DDESTINATION=… -P stage_speech_resource.cmake). With -DPYTHON=… and
# -DDERIVE=<script>, stages what `PYTHON DERIVE SOURCE <output>` writes
# instead, checked the same way.
if(NOT EXISTS "${SOURCE}")
  message(FATAL_ERROR "${SOURCE} is missing: run scripts/setup.sh (it installs resources/onnx with npm)")
endif()
set(checked "${SOURCE}")
if(DEFINED DERIVE)
  set(checked "${DESTINATION}.derived")
  execute_process(COMMAND "${PYTHON}" "${DERIVE}" "${SOURCE}" "${checked}" RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "deriving ${DESTINATION} failed (${status}): ${errors}\n"
                        "scripts/setup.sh installs Debian's python3-onnx, which ${PYTHON} must import")
  endif()
endif()
file(SHA256 "${checked}" actual)
if(NOT actual STREQUAL SHA256)
  message(FATAL_ERROR "${checked} has SHA-256 ${actual}, expected ${SHA256}: refusing to ship it")
endif()
get_filename_component(directory "${DESTINATION}" DIRECTORY)
file(MAKE_DIRECTORY "${directory}")
file(COPY_FILE "${checked}" "${DESTINATION}" ONLY_IF_DIFFERENT)
if(DEFINED DERIVE)
  file(REMOVE "${checked}")
endif()
# The copy keeps the source's time when unchanged; the build compares times.
file(TOUCH_NOCREATE "${DESTINATION}")

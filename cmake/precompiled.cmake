# Precompiled headers: Asio, nlohmann-json, fmt and the standard library
# (and GoogleTest for the test programs) are parsed once per build instead
# of in every translation unit, where they cost about 6 CPU-seconds each.
# A donor target builds each precompiled header; every target compiled with
# the same options reuses it. The test programs' own code has options of its
# own (-Og), so it has its own donor.
#
# ccache caches compiles that use them only with the sloppiness set in the
# top-level CMakeLists.txt. GCC refuses a precompiled header built with
# other options, and CMake adds -Winvalid-pch, which -Werror turns into a
# failed compile: a mismatch cannot pass silently.
option(BRIVA_PRECOMPILED_HEADERS "share precompiled outside headers between targets" ON)

# Makes the donor NAME of HEADER, compiled with the options of a target that
# links the given libraries.
function(briva_precompiled_donor name header)
  add_library(${name} OBJECT ${PROJECT_SOURCE_DIR}/cmake/precompiled_donor.cpp)
  target_link_libraries(${name} PRIVATE briva_deps briva_warnings ${ARGN})
  target_precompile_headers(${name} PRIVATE ${header})
endfunction()

function(briva_precompiled target donor)
  if(BRIVA_PRECOMPILED_HEADERS AND donor)
    target_precompile_headers(${target} REUSE_FROM ${donor})
  endif()
endfunction()

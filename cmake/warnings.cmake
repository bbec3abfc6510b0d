# Warnings are errors for the project's own targets only.
add_library(briva_warnings INTERFACE)
target_compile_options(briva_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Woverloaded-virtual -Wimplicit-fallthrough -Werror
  # GCC 12 reports these from inlined library code (std::optional, Asio).
  -Wno-maybe-uninitialized
  # Designated initializers leave the other members at their defaults on purpose.
  -Wno-missing-field-initializers)
# Asio with C++20 coroutines. Asio and Beast are compiled once, in
# briva_asio (src/base), instead of inline in every file that includes them:
# every target must see the same SEPARATE_COMPILATION switches, so they come
# only from here.
add_library(briva_asio_config INTERFACE)
target_compile_definitions(briva_asio_config INTERFACE
  BOOST_ASIO_NO_DEPRECATED BOOST_ASIO_DISABLE_BOOST_ARRAY BOOST_BEAST_USE_STD_STRING_VIEW
  BOOST_ASIO_SEPARATE_COMPILATION BOOST_BEAST_SEPARATE_COMPILATION)
target_link_libraries(briva_asio_config INTERFACE Boost::headers OpenSSL::Crypto OpenSSL::SSL Threads::Threads)

add_library(briva_deps INTERFACE)
target_link_libraries(briva_deps INTERFACE
  briva_asio_config briva_asio Boost::url fmt::fmt nlohmann_json::nlohmann_json CURL::libcurl PkgConfig::RE2)

# BRIVA_PRECOMPILED_DONOR names the precompiled headers of the folder's
# targets (cmake/precompiled.cmake); empty: none.
function(briva_target name)
  target_link_libraries(${name} PUBLIC briva_deps PRIVATE briva_warnings)
  briva_unity(${name} ${BRIVA_UNITY_BATCH_SIZE})
  briva_precompiled(${name} "${BRIVA_PRECOMPILED_DONOR}")
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
endfunction()

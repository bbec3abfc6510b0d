# The credential store on the Secret Service (libsecret) and the machine
# identifier. Kept apart from briva_platform_linux so only the programs and
# tests that need the keyring link GLib's D-Bus stack.
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)

add_library(briva_platform_secrets STATIC
  ${CMAKE_CURRENT_LIST_DIR}/secret_service_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/machine_id_linux.cpp)
briva_target(briva_platform_secrets)
target_link_libraries(briva_platform_secrets PUBLIC briva_base briva_logging PRIVATE PkgConfig::LIBSECRET)

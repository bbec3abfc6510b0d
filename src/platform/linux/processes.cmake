include_guard(GLOBAL)
# The process snapshot from /proc; GLib lower-cases the names.
add_library(briva_platform_processes STATIC ${CMAKE_CURRENT_LIST_DIR}/process_snapshot_linux.cpp)
briva_target(briva_platform_processes)
target_link_libraries(briva_platform_processes PUBLIC briva_base PRIVATE PkgConfig::GLIB)

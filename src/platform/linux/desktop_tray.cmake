# The tray icon on the desktop: a StatusNotifierItem on the session bus,
# through GIO's D-Bus (no toolkit, no display).
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET GLOBAL gio-2.0)
target_sources(briva_platform_linux PRIVATE ${CMAKE_CURRENT_LIST_DIR}/status_notifier_tray.cpp)
target_link_libraries(briva_platform_linux PRIVATE PkgConfig::GIO)
# It shows the shell's tray model, and the shell links this library: a
# cycle of static libraries, which CMake repeats on the link line.
target_link_libraries(briva_platform_linux PRIVATE briva_shell)

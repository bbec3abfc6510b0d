# The tray icon on the desktop through libayatana-appindicator (a
# StatusNotifierItem, its GtkMenu exported by libdbusmenu-gtk). GTK comes
# with it: only the program and the tray's own tests link this.
pkg_check_modules(APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
# The tray's tests read the item as a panel does, through GIO's D-Bus.
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET GLOBAL gio-2.0)
add_library(briva_platform_tray STATIC ${CMAKE_CURRENT_LIST_DIR}/appindicator_tray.cpp)
briva_target(briva_platform_tray)
# With the precompiled headers GCC 12 inlines a log field's std::string move
# here differently and reports it as out of bounds (its known -Warray-bounds
# false positive); one file gains nothing from them anyway.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/appindicator_tray.cpp PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
target_link_libraries(briva_platform_tray PUBLIC briva_base briva_logging briva_shell briva_platform_linux
  PRIVATE PkgConfig::APPINDICATOR fmt::fmt)

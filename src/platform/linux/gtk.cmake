include_guard(GLOBAL)
# Native windows: GTK 3 windows showing the pages in WebKitGTK web views.
# Only the program links it; the tests' shells keep the window model alone.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKITGTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1)

add_library(briva_platform_gtk STATIC ${CMAKE_CURRENT_LIST_DIR}/gtk_windows.cpp)
briva_target(briva_platform_gtk)
target_link_libraries(briva_platform_gtk PUBLIC briva_base briva_logging briva_platform_linux
  PRIVATE PkgConfig::GTK3 PkgConfig::WEBKITGTK PkgConfig::X11 fmt::fmt nlohmann_json::nlohmann_json)

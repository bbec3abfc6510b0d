include_guard(GLOBAL)
# The X11 desktop: the shared display helpers and the screen capture
# (RandR 1.5 monitors, shared-memory images).

add_library(briva_platform_x11 STATIC
  ${CMAKE_CURRENT_LIST_DIR}/x11_display.cpp
  ${CMAKE_CURRENT_LIST_DIR}/x11_screen_capture.cpp)
briva_target(briva_platform_x11)
target_link_libraries(briva_platform_x11 PUBLIC briva_base PRIVATE PkgConfig::X11 fmt::fmt)

include_guard(GLOBAL)
# What the voice-activity model needs from the system: opening the ONNX
# Runtime library at run time (no vendor header or link-time dependency) and
# the program's resource folder, where the library and the model are staged.
add_library(briva_platform_onnx STATIC
  ${CMAKE_CURRENT_LIST_DIR}/shared_library_dlopen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/resource_dir_linux.cpp)
briva_target(briva_platform_onnx)
target_link_libraries(briva_platform_onnx PUBLIC briva_base PRIVATE ${CMAKE_DL_LIBS})

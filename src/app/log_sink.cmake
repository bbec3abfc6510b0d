# The remote log sink: a logging layer and the thread that uploads batches.
add_library(briva_log_sink STATIC ${CMAKE_CURRENT_LIST_DIR}/log_sink.cpp)
briva_target(briva_log_sink)
target_link_libraries(briva_log_sink PUBLIC briva_base briva_logging PRIVATE briva_platform_linux)

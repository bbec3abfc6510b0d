# Tests of the remote log sink (included by tests/app).
briva_test(log_sink_tests ${CMAKE_CURRENT_LIST_DIR}/log_sink_test.cpp)
target_link_libraries(log_sink_tests PRIVATE briva_log_sink briva_logging)

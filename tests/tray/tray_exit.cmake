# The tray exit flow, and its watchdog in a child process.
briva_test(tray_exit_tests tray_exit_test.cpp exit_watchdog_test.cpp
  ../settings/log_capture.cpp)
target_link_libraries(tray_exit_tests PRIVATE briva_app briva_test_shell briva_history_test_support)

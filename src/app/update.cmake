# The update gate and the update run, over the updater library.
target_sources(briva_app PRIVATE update_gate.cpp update_overrides.cpp update_progress.cpp update_run.cpp update_status.cpp)
target_link_libraries(briva_app PUBLIC briva_update)

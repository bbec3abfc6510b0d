# Durable file steps of the recovery journal. Kept apart from
# briva_platform_linux so the journal's users link only what they need.
add_library(briva_platform_journal_files STATIC ${CMAKE_CURRENT_LIST_DIR}/journal_files_linux.cpp)
briva_target(briva_platform_journal_files)
target_link_libraries(briva_platform_journal_files PUBLIC briva_base)

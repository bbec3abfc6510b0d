# A libFuzzer target with AddressSanitizer and UndefinedBehaviorSanitizer,
# for the standalone fuzzing projects (clang, driven by scripts/fuzz.sh).
function(briva_fuzz_target name)
  add_executable(${name} ${ARGN})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../src)
  target_compile_options(${name} PRIVATE
    -g -O1 -fno-omit-frame-pointer
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
    -Wall -Wextra -Werror)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
endfunction()

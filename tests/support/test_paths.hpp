#pragma once
// Paths the build hands the test programs through their environment (CTest
// sets them). They stay out of compile definitions: an absolute path there
// makes every fresh clone's build miss the compiler cache.
#include <cstdio>
#include <cstdlib>
#include <string>

namespace briva::test {

// The variable's value; a program run without it stops with a clear message.
inline std::string path_from_environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    std::fprintf(stderr, "%s is not set: run the tests through ctest, which sets it\n", name);
    std::abort();
  }
  return value;
}

// The repository's root folder.
inline std::string source_dir() { return path_from_environment("BRIVA_SOURCE_DIR"); }

// The program under test, for the tests that start it.
inline std::string assistant_binary() { return path_from_environment("BRIVA_ASSISTANT_BINARY"); }

}  // namespace briva::test

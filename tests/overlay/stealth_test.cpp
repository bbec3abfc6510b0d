/*
 * Feeds a table of file contents to parse_stealth_state and expects a boolean, or nullopt for
 * content that does not count.
 */
#include <gtest/gtest.h>

#include "overlay/stealth.hpp"

namespace briva::overlay {
namespace {

TEST(StealthStateFile, OnlyOneBooleanEnabledInAnObjectCounts) {
  struct Case {
    const char* content;
    std::optional<bool> expected;
  };
  // White space around the object and other keys are accepted, and a nested "enabled" is ignored.
  // A repeated key is refused even when both values agree, as is anything but white space after
  // the object.
  const Case cases[] = {
      {R"({"enabled":true})", true},
      {R"({"enabled":false,"other":1})", false},
      {" \n{\"enabled\": false}\n\t ", false},
      {R"({"nested":{"enabled":true},"enabled":false})", false},
      {R"({"enabled":"false"})", std::nullopt},
      {R"({"enabled":0})", std::nullopt},
      {R"({"enabled":null})", std::nullopt},
      {R"({"enabled":true,"enabled":true})", std::nullopt},
      {R"({"enabled":true,"enabled":false})", std::nullopt},
      {R"({"other":true})", std::nullopt},
      {R"({"enabled":true} x)", std::nullopt},
      {R"({"enabled":true}{})", std::nullopt},
      {R"([{"enabled":true}])", std::nullopt},
      {"true", std::nullopt},
      {"", std::nullopt},
      {R"({"enabled":tru)", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_stealth_state(c.content), c.expected) << c.content;
}

}  // namespace
}  // namespace briva::overlay

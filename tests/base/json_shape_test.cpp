/*
 * Checks the nesting depth and value estimate measured from raw JSON text, and the depth limit
 * built on them.
 */
#include "base/json_shape.hpp"

#include <gtest/gtest.h>

#include <string>

namespace briva {
namespace {

TEST(JsonShape, CountsDepthAndValuesOutsideStrings) {
  struct Case {
    std::string text;
    std::size_t depth;
    std::size_t values;
  };
  // The expected values are one plus the opening brackets and commas outside strings: three
  // openings and two commas give 6 for the nested object.
  const Case cases[] = {
      {"1", 0, 1},
      {"[]", 1, 2},  // the separators' estimate: never below the real count
      {R"({"a":[1,2,{"b":null}]})", 3, 6},
      {R"(["[[[", "\"{{", "\\"])", 1, 4},  // brackets and escaped quotes inside strings
      {"[[],[],[]]", 2, 7},
  };
  for (const auto& c : cases) {
    const auto shape = measure_json(c.text);
    EXPECT_EQ(shape.depth, c.depth) << c.text;
    EXPECT_EQ(shape.values, c.values) << c.text;
  }
}

TEST(JsonShape, DepthLimitStopsAtTheFirstLevelTooDeep) {
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  EXPECT_FALSE(json_depth_within(deep));
  EXPECT_EQ(measure_json(deep).depth, 100'000u);
  const std::string at_limit = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
  EXPECT_TRUE(json_depth_within(at_limit));
  // One more pair around text exactly at kMaxJsonDepth is already too deep, so the limit itself is
  // allowed.
  EXPECT_FALSE(json_depth_within("[" + at_limit + "]"));
}

}  // namespace
}  // namespace briva

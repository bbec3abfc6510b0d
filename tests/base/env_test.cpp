/*
 * Pins which texts turn an environment switch off and what trimming removes.
 */
#include <gtest/gtest.h>

#include "base/env.hpp"

namespace briva::env {
namespace {

TEST(EnvSwitch, OffWordsAnyCaseElseOn) {
  struct Case {
    std::optional<std::string> value;
    bool on;
  };
  // Unset and empty both read as on. The value is not trimmed, so " off" matches no off word and
  // is on.
  const Case cases[] = {{std::nullopt, true}, {"", true},     {"1", true},  {"yes", true}, {"0", false},
                        {"no", false},        {"OFF", false}, {"False", false}, {" off", true}};
  for (const auto& c : cases) EXPECT_EQ(switch_value_on(c.value), c.on) << c.value.value_or("<unset>");
}

TEST(EnvTrim, RemovesSurroundingWhitespaceOnly) {
  EXPECT_EQ(trim("  a b \t\n"), "a b");
  EXPECT_EQ(trim(""), "");
  EXPECT_EQ(trim(" \t "), "");
}

}  // namespace
}  // namespace briva::env

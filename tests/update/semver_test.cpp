/*
 * Checks that parse_semver accepts only the strict three-number form with optional prerelease and
 * build parts, and that compare_semver orders the parsed results by semantic versioning
 * precedence.
 */
#include "update/semver.hpp"

#include <gtest/gtest.h>

namespace briva::update {
namespace {

TEST(SemVer, PrecedenceFollowsTheSemanticVersioningRules) {
  struct Case {
    const char* a;
    const char* b;
    std::strong_ordering expected;
  };
  // Numeric prerelease parts compare as numbers: beta.2 is below beta.11, although as text "11"
  // sorts before "2".
  const Case cases[] = {
      {"1.0.0", "1.0.1", std::strong_ordering::less},
      {"1.10.0", "1.9.0", std::strong_ordering::greater},  // numbers, not text
      {"2.0.0", "1.99.99", std::strong_ordering::greater},
      {"1.0.0-alpha", "1.0.0", std::strong_ordering::less},
      {"1.0.0-alpha", "1.0.0-alpha.1", std::strong_ordering::less},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", std::strong_ordering::less},  // numeric below alphanumeric
      {"1.0.0-beta.2", "1.0.0-beta.11", std::strong_ordering::less},
      {"1.0.0-beta.11", "1.0.0-rc.1", std::strong_ordering::less},
      {"1.0.0+build.5", "1.0.0+build.7", std::strong_ordering::equal},  // build ignored
      {"0.1.620", "0.1.620", std::strong_ordering::equal},
  };
  for (const auto& c : cases) {
    auto a = parse_semver(c.a);
    auto b = parse_semver(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(compare_semver(*a, *b), c.expected) << c.a << " vs " << c.b;
    // Putting 0 on the left reverses an ordering, so less becomes greater and equal stays equal.
    // Swapping the arguments must give exactly that.
    EXPECT_EQ(compare_semver(*b, *a), 0 <=> (compare_semver(*a, *b) <=> 0)) << c.b << " vs " << c.a;
  }
}

TEST(SemVer, RefusesAnythingButTheStrictForm) {
  // 18446744073709551616 is 2^64, one more than 64 bits can hold; it must be refused, not wrapped
  // to 0.
  for (const char* text : {"", "1.0", "1.0.0.0", "v1.0.0", "01.0.0", "1.00.0", "1..0", "1.0.0-", "1.0.0-01",
                           "1.0.0-a..b", "1.0.0+", "1.0.0-a_b", "1.0.0/..", "18446744073709551616.0.0", " 1.0.0"})
    EXPECT_FALSE(parse_semver(text)) << '"' << text << '"';
  // The largest 64-bit value still parses. The prerelease is split at its dots, while the build
  // text stays whole.
  auto v = parse_semver("18446744073709551615.2.3-rc.1+sha.5");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 18446744073709551615ULL);
  EXPECT_EQ(v->prerelease, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(v->build, "sha.5");
}

}  // namespace
}  // namespace briva::update

#pragma once
// Semantic versions (semver.org 2.0): parsing and precedence. A version that
// is not newer than the running one is "up to date".
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace briva::update {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers after '-'
  std::string build;                    // after '+'; ignored for precedence
};

// Strict form "MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD]": no leading zeros in
// numbers, no empty identifiers, only [0-9A-Za-z-] in identifiers.
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence: numbers first; a pre-release ranks below its release;
// pre-release identifiers compared in turn (numeric below alphanumeric).
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

}  // namespace briva::update

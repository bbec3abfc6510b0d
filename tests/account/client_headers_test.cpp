// The machine identifier, the device fingerprint and the client headers.
#include <gtest/gtest.h>

#include <fstream>

#include "account/backend_config.hpp"
#include "account/client_headers.hpp"
#include "platform/machine_id.hpp"
#include "platform/services.hpp"
#include "support/test_shell.hpp"

namespace briva::account {
namespace {

// Binary mode and streaming a whole std::string keep the bytes as given, including a NUL in the
// middle. The temporary stream is destroyed at the end of its statement, so the file is flushed
// and closed before its path is returned to be read.
std::filesystem::path write_file(const std::filesystem::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

TEST(MachineId, TakesTheFirstUsableFileCutAtNul) {
  testing::TempDir dir;
  const auto missing = dir.path() / "missing";
  const auto blank = write_file(dir.path() / "blank", " \n");
  const auto empty = write_file(dir.path() / "empty", "");
  const auto huge = write_file(dir.path() / "huge", std::string(2049, 'a'));
  const auto limit = write_file(dir.path() / "limit", std::string(2048, 'b'));
  // The explicit length keeps all seven bytes; built from the literal alone, the string would end
  // at "abc" and the cut would not be tested.
  const auto with_nul = write_file(dir.path() / "nul", std::string("abc\0def", 7));
  const auto nul_first = write_file(dir.path() / "nul-first", std::string("\0abc", 4));
  const auto good = write_file(dir.path() / "good", "0123abcd\n");

  // The newline stays in the result: trimming is the job of fingerprint_from_machine_id.
  EXPECT_EQ(platform::read_machine_id({missing, good}), "0123abcd\n");
  EXPECT_EQ(platform::read_machine_id({blank, empty, good}), "0123abcd\n");
  // A file of 2049 bytes is passed over as a whole, not cut, while 2048 bytes are still accepted.
  EXPECT_EQ(platform::read_machine_id({huge, good}), "0123abcd\n");
  EXPECT_EQ(platform::read_machine_id({limit}), std::string(2048, 'b'));
  EXPECT_EQ(platform::read_machine_id({with_nul}), "abc");
  // A NUL in first place leaves nothing after the cut, so the file counts as unusable and the
  // search goes on.
  EXPECT_EQ(platform::read_machine_id({nul_first, missing}), std::nullopt);
  EXPECT_EQ(platform::read_machine_id({}), std::nullopt);
}

TEST(DeviceFingerprint, HashesTheTrimmedLowerCasedIdentifier) {
  // sha256("briva-device-v1:0123abcd")
  const std::string expected = sha256_hex("briva-device-v1:0123abcd");
  struct Case {
    const char* name;
    std::optional<std::string> machine_id;
    std::optional<std::string> fingerprint;
  };
  const std::vector<Case> cases = {
      {"plain", "0123abcd", expected},
      {"blanks and upper case", "  0123ABCD\n", expected},
      {"unicode blanks", "\xC2\xA0" "0123abcd\xE3\x80\x80", expected},
      {"empty", std::string(), std::nullopt},
      {"blank", std::string(" \t\n"), std::nullopt},
      {"missing", std::nullopt, std::nullopt},
      {"not UTF-8", std::string("0123\xFF"), std::nullopt},
      // Only ASCII letters are lowered.
      {"non-ASCII kept", std::string("\xC3\x84" "b"), sha256_hex("briva-device-v1:\xC3\x84" "b")},
  };
  for (const auto& c : cases) EXPECT_EQ(fingerprint_from_machine_id(c.machine_id), c.fingerprint) << c.name;
  EXPECT_EQ(expected.size(), 64u);
  EXPECT_EQ(expected.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The expected values above come from sha256_hex itself, so this published digest of the empty
  // input is what ties it to real SHA-256.
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(ClientHeaders, AreAddedInOrderFromThePlatform) {
  auto request = net::http_request(net::HttpMethod::Get, "http://127.0.0.1:1/x");
  apply_client_headers(request);
  const auto system = platform::system_info();
  // A vector of pairs, not a map, so that the order and any repeated header count in the
  // comparison.
  std::vector<std::pair<std::string, std::string>> expected = {
      {"X-Client-OS", system.os}, {"X-Client-Arch", system.arch}, {"X-App-Version", std::string(app_version())}};
  // Without a fingerprint the header is left out rather than sent empty.
  if (device_fingerprint()) expected.emplace_back("X-Device-Fingerprint", *device_fingerprint());
  std::vector<std::pair<std::string, std::string>> actual;
  for (const auto& header : request.headers()) actual.emplace_back(header.name, header.value);
  EXPECT_EQ(actual, expected);
  EXPECT_EQ(app_version(), "0.1.620");
  // Computed once: the same object every time.
  EXPECT_EQ(&device_fingerprint(), &device_fingerprint());
}

}  // namespace
}  // namespace briva::account

/*
 * Gives each test its own home folder, a fake backend and an environment map from which launch()
 * starts the program. SetUp fills the map before the test body runs, so a test that changes env_
 * must do so before it launches. A running program is then questioned over HTTP: origin_of cuts
 * the origin out of a window's address, and state() builds its request path from that origin and
 * the control token.
 */
#pragma once
// The real program against the fake backend, in a home of its own, with the
// test control surface on.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/fake_backend.hpp"
#include "support/program_process.hpp"
#include "support/test_paths.hpp"
#include "support/test_shell.hpp"

namespace briva::test {

inline constexpr std::string_view kControlToken = "0123456789abcdef0123456789abcdef0123456789abcdef";
inline constexpr std::string_view kSecret = "integration-secret-VALUE-42";

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::mkdir((dir_.path() / "run").c_str(), 0700);
    env_ = {{"HOME", dir_.path().string()},
            {"PATH", "/usr/bin:/bin"},
            {"XDG_CONFIG_HOME", (dir_.path() / "config").string()},
            {"XDG_DATA_HOME", (dir_.path() / "data").string()},
            {"XDG_RUNTIME_DIR", (dir_.path() / "run").string()},
            {"BRIVA_ASSISTANT_BACKEND_URL", backend_.base_url() + "//"},
            {"BRIVA_ASSISTANT_APP_SECRET", std::string(kSecret)},
            {"BRIVA_ASSISTANT_TEST_CONTROL_TOKEN", std::string(kControlToken)},
            {"NO_COLOR", "1"}};
  }

  std::unique_ptr<ProgramProcess> launch() {
    return std::make_unique<ProgramProcess>(briva::test::assistant_binary(), std::vector<std::string>{}, env_);
  }

  nlohmann::json state(const std::string& origin) {
    auto reply = http_request("GET", fmt::format("{}/__test/{}/state", origin, kControlToken));
    EXPECT_EQ(reply.status, 200) << reply.body;
    // Exceptions are off, so a reply that is not JSON gives a discarded value instead of a throw.
    return nlohmann::json::parse(reply.body, nullptr, false);
  }

  testing::TempDir dir_;
  FakeBackend backend_;
  std::map<std::string, std::string> env_;
};

inline std::string origin_of(const std::string& url) { return url.substr(0, url.find("/w/")); }

}  // namespace briva::test

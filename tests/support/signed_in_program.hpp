#pragma once
// The real program signed in at the fake realm: a session stored
// beforehand in a Secret Service of the test's own, the fake backend as
// backend and account portal, the test control surface on, and the home
// page's end of the bridge. start() may run more than once (after kill()),
// with the same folders, secrets and backend.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "private_secret_service.hpp"
#include "support/fake_backend.hpp"
#include "support/page_bridge.hpp"
#include "support/program_process.hpp"
#include "support/test_shell.hpp"

namespace briva::test {

class SignedInProgram {
 public:
  using Json = nlohmann::json;

  static constexpr std::string_view kControlToken = "a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718";
  static constexpr std::string_view kSecret = "bridge-secret-VALUE";
  static constexpr std::string_view kAccessToken = "bridge-access-token";
  static constexpr std::string_view kOwner = "user-1";

  // Stores the session; the program is not started yet.
  SignedInProgram();

  // Starts the program and waits for its home page and the start-up
  // warm-ups, then (with `reset_backend`) resets the backend. False (with
  // the program's output in `problem`) when it does not come up.
  bool start(std::string* problem = nullptr, bool reset_backend = true);
  // Ends the program at once (SIGKILL) and reaps it.
  void kill();

  // Runs `job` in a child process that alone talks to the Secret Service.
  void in_secret_service_child(const std::function<bool()>& job);

  Json state();
  std::unique_ptr<PageBridge> overlay();
  PageBridge& home() { return *home_; }
  Json ok(PageBridge& bridge, const std::string& command, const Json& payload);
  std::string failure(PageBridge& bridge, const std::string& command, const Json& payload);
  // POST /__test/<token>/<name> on the test control surface.
  HttpReply test_action(const std::string& name, const Json& body = Json::object());

  std::filesystem::path data_dir() const;  // the program's local data folder
  std::filesystem::path journal_folder() const;

  testing::TempDir dir;
  testing::PrivateSecretService secrets{testing::PrivateSecretService::Keyring::Unlocked};
  FakeBackend backend;
  std::map<std::string, std::string> env;
  std::unique_ptr<ProgramProcess> program;

 private:
  std::string origin_;
  std::unique_ptr<PageBridge> home_;
};

}  // namespace briva::test

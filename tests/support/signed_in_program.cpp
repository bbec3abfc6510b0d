/*
 * Prepares the folders, environment and stored session with which the program comes up signed in,
 * then drives it over HTTP and the page bridge. The constructor writes the token bundle before any
 * start, and start() launches the process with the same env. The window URL the program prints
 * gives both the home page's bridge and origin_, on which state(), overlay() and test_action()
 * build their requests, so these need a start() that got that far.
 */
#include "support/signed_in_program.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "account/backend_config.hpp"
#include "account/token_store.hpp"
#include "account_test_support.hpp"
#include "history/recovery_key.hpp"
#include "platform/linux/secret_service_store.hpp"
#include "support/test_paths.hpp"

namespace briva::test {

SignedInProgram::SignedInProgram() {
  ::mkdir((dir.path() / "run").c_str(), 0700);
  const auto realm = testing::realm_base(backend);
  secrets.export_environment();
  env = {{"HOME", dir.path().string()},
         {"PATH", "/usr/bin:/bin"},
         {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
         {"XDG_DATA_HOME", (dir.path() / "data").string()},
         {"XDG_RUNTIME_DIR", (dir.path() / "run").string()},
         {"DBUS_SESSION_BUS_ADDRESS", secrets.bus_address()},
         {"BRIVA_ASSISTANT_BACKEND_URL", backend.base_url() + "/"},
         {"BRIVA_ASSISTANT_APP_SECRET", std::string(kSecret)},
         {"BRIVA_ASSISTANT_OIDC_BASE_URL", realm},
         {"BRIVA_SP_API_BASE", backend.base_url() + "//"},
         {"BRIVA_ASSISTANT_TEST_CONTROL_TOKEN", std::string(kControlToken)},
         {"NO_COLOR", "1"}};
  account::TokenBundle bundle;
  bundle.access_token = std::string(kAccessToken);
  bundle.refresh_token = "bridge-refresh-token";
  bundle.expires_at = account::unix_now_secs() + 3600;
  // The issuer comes from the same realm the program gets in env, and the subject is the owner
  // whose hash names journal_folder().
  bundle.id_token =
      testing::make_id_token({{"iss", account::identity_issuer(realm)}, {"aud", std::string(account::kOAuthClientId)}, {"sub", std::string(kOwner)}});
  in_secret_service_child([&] {
    platform::SecretServiceStore store(platform::SecretServiceStore::Options{});
    return account::write_stored_bundle(store, bundle).ok();
  });
}

void SignedInProgram::in_secret_service_child(const std::function<bool()>& job) {
  // The job runs in the death test's child, so changes it makes to memory are lost here; only the
  // exit code and the stderr text come back.
  EXPECT_EXIT(
      {
        const bool done = job();
        std::fprintf(stderr, done ? "child done\n" : "child failed\n");
        std::_Exit(done ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "child done");
}

bool SignedInProgram::start(std::string* problem, bool reset_backend) {
  program = std::make_unique<ProgramProcess>(test::assistant_binary(), std::vector<std::string>{}, env);
  auto line = program->wait_for_line("window home: ", std::chrono::seconds(15));
  if (!line) {
    if (problem != nullptr) *problem = program->output() + program->errors();
    return false;
  }
  const auto url = line->substr(std::string("window home: ").size());
  // From "window home: ORIGIN/w/ID" the prefix goes first, then everything from "/w/" on, which
  // leaves ORIGIN.
  origin_ = url.substr(0, url.find("/w/"));
  home_ = std::make_unique<PageBridge>(url);
  // The warm-ups of the start may still be talking to the backend.
  if (!testing::wait_until([&] { return !backend.requests("/health").empty(); }, std::chrono::seconds(10))) {
    if (problem != nullptr) *problem = "no warm-up request";
    return false;
  }
  // Only after the warm-up was seen, so that its request does not land among those of the test.
  if (reset_backend) backend.reset();
  return true;
}

void SignedInProgram::kill() {
  if (!program) return;
  // home() must not be used from here until the next start(), as it dereferences this pointer.
  home_.reset();
  ::kill(program->pid(), SIGKILL);
  (void)program->wait_exit(std::chrono::seconds(10));
  program.reset();
}

SignedInProgram::Json SignedInProgram::state() {
  auto reply = http_request("GET", fmt::format("{}/__test/{}/state", origin_, kControlToken));
  // With exceptions off, a body that is not JSON gives a discarded value instead of a throw.
  return Json::parse(reply.body, nullptr, false);
}

std::unique_ptr<PageBridge> SignedInProgram::overlay() {
  const auto snapshot = state();
  for (const auto& w : snapshot["windows"])
    if (w["label"] == "main") return std::make_unique<PageBridge>(w["page_url"].get<std::string>());
  return nullptr;
}

SignedInProgram::Json SignedInProgram::ok(PageBridge& bridge, const std::string& command, const Json& payload) {
  auto reply = bridge.invoke(command, payload);
  // A refused command marks the test as failed but does not stop it.
  EXPECT_TRUE(reply["ok"].get<bool>()) << command << ": " << reply.dump();
  return reply["value"];
}

// The reverse of ok(): the command has to be refused, and a reply without an error text gives "".
std::string SignedInProgram::failure(PageBridge& bridge, const std::string& command, const Json& payload) {
  auto reply = bridge.invoke(command, payload);
  EXPECT_FALSE(reply["ok"].get<bool>()) << command << ": " << reply.dump();
  return reply.value("error", "");
}

HttpReply SignedInProgram::test_action(const std::string& name, const Json& body) {
  return http_request("POST", fmt::format("{}/__test/{}/{}", origin_, kControlToken, name), body.dump());
}

std::filesystem::path SignedInProgram::data_dir() const { return dir.path() / "data" / "com.brivaneth.briva-assistant"; }

std::filesystem::path SignedInProgram::journal_folder() const {
  return data_dir() / "meeting-recovery-v1" / history::recovery_owner_hash(std::string(kOwner));
}

}  // namespace briva::test

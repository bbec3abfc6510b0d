// The real program against the fake backend: start-up order, log shipping,
// warm-up, the single-instance hand-over and the loopback shell's refusals.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "program_fixture.hpp"

namespace briva::test {
namespace {

TEST_F(ProgramTest, StartsShipsLogsWarmsUpAndHandsOverASecondLaunch) {
  auto program = launch();
  auto line = program->wait_for_line("window home: ", std::chrono::seconds(15));
  ASSERT_TRUE(line.has_value()) << program->output() << program->errors();
  const auto home_url = line->substr(std::string("window home: ").size());
  const auto origin = origin_of(home_url);
  ASSERT_EQ(origin.rfind("http://127.0.0.1:", 0), 0u) << home_url;
  const auto token = home_url.substr(origin.size() + 3, 32);

  // The page URL is printed while the home job runs; the job is counted when it ends.
  ASSERT_TRUE(testing::wait_until([&] { return state(origin)["probes"]["shortcut_jobs_run"] == 1; }));
  auto snapshot = state(origin);
  const auto& windows = snapshot["windows"];
  auto find = [&](const std::string& label) {
    for (const auto& w : windows)
      if (w["label"] == label) return w;
    return nlohmann::json();
  };
  auto overlay = find("main");
  ASSERT_FALSE(overlay.is_null()) << snapshot.dump();
  EXPECT_EQ(overlay["visible"], false);
  EXPECT_EQ(overlay["display_affinity"], 0x11);
  EXPECT_EQ(overlay["min_size"], (nlohmann::json{{"width", 320}, {"height", 400}}));
  EXPECT_TRUE(overlay["max_size"].is_null());
  EXPECT_EQ(find("home")["visible"], true);
  EXPECT_EQ(snapshot["plugins"], (nlohmann::json{"single-instance", "shell", "updater", "process", "oauth", "opener",
                                                  "global-shortcut", "autostart"}));
  EXPECT_EQ(snapshot["probes"]["shortcut_jobs_run"], 1);
  // Under the test control surface URLs are recorded, never opened. The
  // window opens through its launcher page, not its tokened address.
  const auto launcher = (dir_.path() / "run" / "brivaneth" / "launch-home.html").string();
  EXPECT_EQ(snapshot["opened_urls"], nlohmann::json::array({launcher}));

  // The first shipped record is the start line; every batch carries the client session id.
  auto logs = backend_.wait_for_requests("/api/logs", 1, std::chrono::seconds(10));
  ASSERT_GE(logs.size(), 1u);
  auto first = nlohmann::json::parse(logs[0]["body"].get<std::string>());
  EXPECT_EQ(first["events"][0]["message"], "briva-assistant starting");
  EXPECT_EQ(first["events"][0]["target"], "briva_assistant_lib");
  EXPECT_EQ(first["events"][0]["level"], "INFO");
  EXPECT_EQ(first["os"], "linux");
  EXPECT_EQ(first["app_version"], "0.1.620");
  const auto session_id = snapshot["probes"]["client_session_id"].get<std::string>();
  EXPECT_EQ(first["session_id"], session_id);
  EXPECT_TRUE(session_id.ends_with(fmt::format("-{:08x}", program->pid()))) << session_id;
  EXPECT_EQ(logs[0]["headers"]["x-app-secret"], kSecret);
  EXPECT_EQ(logs[0]["path"], "/api/logs") << "trailing slashes of the base URL are removed";

  // The backend warm-up asked for /health with no header of its own.
  auto health = backend_.wait_for_requests("/health", 1);
  ASSERT_GE(health.size(), 1u);
  EXPECT_FALSE(health[0]["headers"].contains("x-app-secret"));
  EXPECT_FALSE(health[0]["headers"].contains("authorization"));

  // A second launch hands over, prints the home page's address and exits 0;
  // the first opens that page again and queues the home job.
  auto second = launch();
  EXPECT_EQ(second->wait_for_line("window home: ", std::chrono::seconds(10)), std::optional<std::string>("window home: " + home_url));
  EXPECT_EQ(second->wait_exit(std::chrono::seconds(10)), 0) << second->errors();
  EXPECT_TRUE(testing::wait_until([&] { return state(origin)["probes"]["shortcut_jobs_run"] == 2; }));
  EXPECT_EQ(state(origin)["opened_urls"], nlohmann::json::array({launcher, launcher}));

  // The shell refuses pages without the window token and foreign hosts.
  EXPECT_EQ(http_request("GET", origin + "/w/" + std::string(32, '0') + "/home.html").status, 404);
  EXPECT_EQ(http_request("GET", origin + "/home.html").status, 404);
  EXPECT_EQ(http_request("GET", home_url).status, 200);
  EXPECT_EQ(http_request("GET", home_url, {}, {"Host: evil.example"}).status, 403);
  EXPECT_EQ(http_request("GET", origin + "/__test/wrong-token/state").status, 404);

  // Neither the window token nor the secret reached a shipped log line.
  EXPECT_TRUE(testing::wait_until([&] { return backend_.requests("/api/logs").size() >= 2; }, std::chrono::seconds(5)));
  for (const auto& request : backend_.requests("/api/logs")) {
    const auto body = request["body"].get<std::string>();
    EXPECT_EQ(body.find(token), std::string::npos);
    EXPECT_EQ(body.find(kSecret), std::string::npos);
  }

  EXPECT_EQ(http_request("POST", fmt::format("{}/__test/{}/exit", origin, kControlToken), "{}").status, 200);
  EXPECT_EQ(program->wait_exit(std::chrono::seconds(10)), 0);
}

TEST_F(ProgramTest, BackendAnswering503IsStillAWarmUp) {
  backend_.script({{"method", "GET"}, {"path", "/health"}, {"status", 503}, {"body", "{}"}});
  env_["BRIVA_ASSISTANT_LOG"] = "info";
  auto program = launch();
  ASSERT_TRUE(program->wait_for_line("window home: ", std::chrono::seconds(15)).has_value()) << program->errors();
  EXPECT_TRUE(testing::wait_until(
      [&] {
        for (const auto& request : backend_.requests("/api/logs"))
          if (request["body"].get<std::string>().find("prewarm_backend: OK [status=503") != std::string::npos) return true;
        return false;
      },
      std::chrono::seconds(10)));
}

// What a person reads in the console: no colour codes when standard output
// is not a terminal (here a pipe, with NO_COLOR unset), no line per page
// asset at the default filter, and the missing settings file said once
// however many readers ask for it.
TEST_F(ProgramTest, ConsoleOutputIsPlainAndSaysThingsOnce) {
  env_.erase("NO_COLOR");
  auto program = launch();
  auto line = program->wait_for_line("window home: ", std::chrono::seconds(15));
  ASSERT_TRUE(line.has_value()) << program->errors();
  const auto home_url = line->substr(std::string("window home: ").size());
  const auto origin = origin_of(home_url);
  ASSERT_TRUE(testing::wait_until([&] { return state(origin)["probes"]["shortcut_jobs_run"] == 1; }));
  EXPECT_EQ(http_request("GET", home_url).status, 200);
  EXPECT_EQ(http_request("POST", fmt::format("{}/__test/{}/exit", origin, kControlToken), "{}").status, 200);
  EXPECT_EQ(program->wait_exit(std::chrono::seconds(10)), 0);
  (void)program->wait_for_line("\x01", std::chrono::seconds(5));  // reads to the end

  const auto output = program->output();
  EXPECT_NE(output.find("briva-assistant starting"), std::string::npos) << output;
  EXPECT_EQ(output.find('\x1b'), std::string::npos) << output;
  EXPECT_EQ(output.find("web host: request"), std::string::npos) << output;
  std::size_t said = 0;
  for (auto at = output.find("no persisted file"); at != std::string::npos; at = output.find("no persisted file", at + 1)) ++said;
  EXPECT_EQ(said, 1u) << output;
}

}  // namespace
}  // namespace briva::test

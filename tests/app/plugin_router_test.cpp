/*
 * Checks which commands a window may call and what they do once allowed. The first tests ask the
 * permission table, the address scope and the address pattern directly. The others send a command,
 * with the label of the calling window, through route_plugin_command in a test app that has the
 * windows "main" and "home". The answer arrives in a callback, which the fixture turns into a
 * plain result. Effects are then read from window snapshots, from the list of opened addresses or
 * from the answer itself.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include <re2/re2.h>

#include "app/plugin_router.hpp"
#include "config/app_context.hpp"
#include "config/capabilities.hpp"
#include "records/app_state.hpp"
#include "support/test_shell.hpp"

namespace briva::app {
namespace {

TEST(Capabilities, TableCountsAndPerWindowGrants) {
  std::size_t both = 0, main_only = 0, home_only = 0;
  for (const auto& entry : config::permitted_commands()) {
    if (entry.main && entry.home) ++both;
    else if (entry.main) ++main_only;
    else if (entry.home) ++home_only;
  }
  // Together the groups give main 108 commands and home 105. Granting or removing a command
  // changes one of these numbers, so a change to the table cannot go unnoticed.
  EXPECT_EQ(both, 99u);
  EXPECT_EQ(main_only, 9u);
  EXPECT_EQ(home_only, 6u);

  struct Case {
    const char* key;
    const char* label;
    bool allowed;
  };
  // Permission belongs to the pair of command and label: maximize is for home alone, set_position
  // for main alone. A label without grants, such as meeting-prompt, is refused even for
  // event|listen, which main may use.
  const Case cases[] = {
      {"plugin:window|set_position", "main", true},      {"plugin:window|set_size", "main", true},
      {"plugin:window|start_dragging", "main", true},    {"plugin:window|set_always_on_top", "main", true},
      {"plugin:window|maximize", "main", false},         {"plugin:window|minimize", "home", true},
      {"plugin:window|maximize", "home", true},          {"plugin:window|unmaximize", "home", true},
      {"plugin:window|close", "home", true},             {"plugin:window|start_dragging", "home", true},
      {"plugin:window|set_position", "home", false},     {"plugin:window|set_size", "home", false},
      {"plugin:window|set_always_on_top", "home", false}, {"plugin:window|set_resizable", "home", false},
      {"plugin:opener|open_url", "main", false},         {"plugin:oauth|start", "main", false},
      {"plugin:opener|open_url", "home", true},          {"plugin:updater|check", "home", false},
      {"plugin:process|restart", "home", false},         {"plugin:process|restart", "main", true},
      {"plugin:global-shortcut|register", "main", false}, {"plugin:global-shortcut|register", "home", false},
      {"plugin:event|listen", "main", true},             {"plugin:event|emit_to", "home", true},
      {"plugin:event|listen", "meeting-prompt", false},  {"plugin:event|listen", "center-guide", false},
      {"plugin:shell|open", "home", true},               {"plugin:autostart|enable", "home", true},
      {"plugin:app|tauri_version", "main", true},        {"plugin:window|is_visible", "home", true},
  };
  for (const auto& c : cases) EXPECT_EQ(config::plugin_command_permitted(c.key, c.label), c.allowed) << c.key << " from " << c.label;
}

TEST(Capabilities, OpenerScopeAdmitsFourSchemes) {
  for (const char* url : {"https://a.example/x", "http://a", "mailto:x@y", "tel:+1"}) EXPECT_TRUE(config::opener_url_in_scope(url)) << url;
  for (const char* url : {"file:///etc/passwd", "ftp://a", "javascript:alert(1)", "HTTPS://a", ""})
    EXPECT_FALSE(config::opener_url_in_scope(url)) << url;
}

TEST(ShellOpenPattern, AdmitsOnlyTheListedForms) {
  const RE2 pattern(config::shell_open_pattern());
  // A pattern that failed to compile matches nothing, and the cases that expect a refusal would
  // then pass for the wrong reason.
  ASSERT_TRUE(pattern.ok()) << pattern.error();
  struct Case {
    std::string url;
    bool admitted;
  };
  // This is narrower than the opener scope: plain http is refused. The host must end where the
  // pattern says, so localhost.evil.example and localhostx fail, and the dot in mail.localhost is
  // a literal dot. The chat form takes digits without a plus, the msg form needs the plus. The
  // very long path shows that input length alone causes no refusal.
  const Case cases[] = {
      {"mailto:a", true},
      {"mailto:", false},
      {"mailto:a b", false},
      {"mailto:<a>", false},
      {"mailto:a\"b", false},
      {"https://localhost", true},
      {"https://localhost/", true},
      {"https://localhost/docs?q=1", true},
      {"https://signin.localhost/login", true},
      {"http://localhost/", false},
      {"https://localhost.evil.example/", false},
      {"https://localhostx/", false},
      {"https://mail.localhost/inbox", true},
      {"https://chat.localhost/70000000000", true},
      {"https://chat.localhost/70000000000/x", false},
      {"https://msg.localhost/+70000000000", true},
      {"https://msg.localhost/70000000000", false},
      {"https://social.localhost/brivaneth", true},
      {"https://social.localhost/brivaneth/", false},
      {"https://mailxlocalhost/", false},
      {"https://localhost/" + std::string(200000, 'a'), true},
      {"javascript:alert(1)", false},
  };
  // The text is cut to 60 characters so that a failure on the long address stays readable.
  for (const auto& c : cases) EXPECT_EQ(RE2::FullMatch(c.url, pattern), c.admitted) << c.url.substr(0, 60);
}

class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_ = testing::make_test_app(dir_.path(), {});
    // The exit test reaches this state through try_state, so it has to be registered with the app.
    test_.app->manage(std::make_shared<records::AppState>());
    running_ = std::make_unique<testing::RunningApp>(test_.app);
    ASSERT_TRUE(test_.app->create_window(shell::WindowConfig{.label = "main", .url = "index.html", .visible = false}).ok());
    ASSERT_TRUE(test_.app->create_window(shell::WindowConfig{.label = "home", .url = "home.html", .visible = false}).ok());
  }
  // Waits for the routed answer and returns it. The promise is shared with the callback because an
  // answer may still come after the five seconds are over; a promise on this stack frame would be
  // gone by then. The callback may run once, as a second set_value would throw.
  Result<shell::Json> call(const std::string& label, const std::string& command, shell::Json payload = shell::Json::object()) {
    auto answer = std::make_shared<std::promise<Result<shell::Json>>>();
    auto future = answer->get_future();
    route_plugin_command(*test_.app, shell::InvokeRequest{label, command, std::move(payload)},
                         [answer](Result<shell::Json> r) { answer->set_value(std::move(r)); });
    if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return err("no answer");
    return future.get();
  }
  testing::TempDir dir_;
  testing::TestApp test_;
  // Declared last and so destroyed first: the running app stops before the test app goes, and the
  // directory is removed at the very end.
  std::unique_ptr<testing::RunningApp> running_;
};

TEST_F(RouterTest, RefusalNamesTheCommandAsSent) {
  // No window with this label was created; the refusal depends on the label alone.
  EXPECT_EQ(call("meeting-prompt", "plugin:event|listen").error(), "Command plugin:event|listen not allowed by ACL");
  EXPECT_EQ(call("home", "plugin:window|set_position").error(), "Command plugin:window|set_position not allowed by ACL");
}

TEST_F(RouterTest, WindowCommandsActOnTheCallersOwnWindow) {
  // The payload names home, but the command came from main, and main is what moves. A page
  // therefore cannot move another window by putting its label in the payload.
  ASSERT_TRUE(call("main", "plugin:window|set_position", {{"label", "home"}, {"value", {{"Physical", {{"x", 10}, {"y", 20}}}}}}).ok());
  EXPECT_EQ(test_.app->get_window("main")->snapshot().position, (shell::PhysicalPosition{10, 20}));
  EXPECT_EQ(test_.app->get_window("home")->snapshot().position, (shell::PhysicalPosition{0, 0}));
  ASSERT_TRUE(call("home", "plugin:window|maximize").ok());
  EXPECT_TRUE(test_.app->get_window("home")->snapshot().maximized);
  EXPECT_EQ(*call("home", "plugin:window|is_maximized"), shell::Json(true));
}

TEST_F(RouterTest, MonitorsAsTheWindowInterfaceGivesThemAndNativeGeometryOffered) {
  // The rectangles are the full area and the work area, each as x, y, width and height. The last
  // argument is the index of the primary monitor, here MAIN.
  test_.app->set_monitors({{"LEFT", {-1280, 0, 1280, 1024}, {-1280, 0, 1280, 984}, 1.0}, {"MAIN", {0, 0, 2880, 1620}, {0, 0, 2880, 1560}, 1.5}},
                          1);
  // LEFT covers x from -1280 up to 0, so -900 puts the window on it and makes it the current
  // monitor, while MAIN remains the primary one.
  ASSERT_TRUE(call("main", "plugin:window|set_position", {{"value", {{"Physical", {{"x", -900}, {"y", 20}}}}}}).ok());
  const shell::Json left = {{"name", "LEFT"},
                            {"position", {{"x", -1280}, {"y", 0}}},
                            {"size", {{"width", 1280}, {"height", 1024}}},
                            {"workArea", {{"position", {{"x", -1280}, {"y", 0}}}, {"size", {{"width", 1280}, {"height", 984}}}}},
                            {"scaleFactor", 1.0}};
  EXPECT_EQ(*call("main", "plugin:window|current_monitor"), left);
  EXPECT_EQ(call("main", "plugin:window|primary_monitor")->at("name"), "MAIN");
  EXPECT_EQ(call("home", "plugin:window|available_monitors")->size(), 2u);
  EXPECT_EQ(call("main", "plugin:app|platform_facts")->at("native_geometry"), true);
}

TEST_F(RouterTest, LogicalSizesAndPositionsAreScaledByTheWindowsMonitor) {
  test_.app->set_monitors({{"MAIN", {0, 0, 2880, 1620}, {0, 0, 2880, 1560}, 1.5}}, 0);
  auto window = test_.app->get_window("main");
  // The scale comes from the monitor the window is on, so the window is placed first and the
  // factor checked before logical values are used.
  ASSERT_TRUE(call("main", "plugin:window|set_position", {{"value", {{"Physical", {{"x", 100}, {"y", 20}}}}}}).ok());
  ASSERT_DOUBLE_EQ(window->scale_factor(), 1.5);

  ASSERT_TRUE(call("main", "plugin:window|set_size", {{"value", {{"Logical", {{"width", 560}, {"height", 400}}}}}}).ok());
  // 560 times 1.5 is 840, and 400 times 1.5 is 600.
  EXPECT_EQ(window->snapshot().size, (shell::PhysicalSize{840, 600}));
  ASSERT_TRUE(call("main", "plugin:window|set_position", {{"value", {{"Logical", {{"x", 101}, {"y", 16}}}}}}).ok());
  EXPECT_EQ(window->snapshot().position, (shell::PhysicalPosition{152, 24})) << "151.5 rounds to 152";

  // Physical and untagged values are taken as they are.
  ASSERT_TRUE(call("main", "plugin:window|set_size", {{"value", {{"Physical", {{"width", 560}, {"height", 400}}}}}}).ok());
  EXPECT_EQ(window->snapshot().size, (shell::PhysicalSize{560, 400}));
  ASSERT_TRUE(call("main", "plugin:window|set_position", {{"value", {{"x", 7}, {"y", 9}}}}).ok());
  // A value without a tag counts as physical: scaling would have given 10.5 and 13.5 before
  // rounding.
  EXPECT_EQ(window->snapshot().position, (shell::PhysicalPosition{7, 9}));
}

TEST_F(RouterTest, PlatformFactsSayWhatThisShellCannotDo) {
  const auto facts = call("home", "plugin:app|platform_facts");
  ASSERT_TRUE(facts.ok());
  EXPECT_EQ(facts->at("hides_from_capture"), false);
  EXPECT_EQ(facts->at("hides_from_taskbar"), false);
  EXPECT_TRUE(facts->at("opens_browser").is_boolean());
}

// A loopback listener on a free port; `answer` serves one request with an
// empty 204, else the port is closed again before anything connects.
struct LoopbackPort {
  explicit LoopbackPort(bool answer) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port in the zeroed address stays 0, so bind picks a free one and getsockname writes it
    // back. Addresses and ports are in network byte order, hence htonl here and ntohs below.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("no loopback port");
    port = ntohs(address.sin_port);
    if (!answer) {
      ::close(fd);
      // Marks the socket as gone, so the destructor does not close a descriptor number that may
      // belong to something else by then.
      fd = -1;
      return;
    }
    server = std::thread([this] {
      const int client = ::accept(fd, nullptr, nullptr);
      if (client < 0) return;
      char buffer[4096];
      (void)::recv(client, buffer, sizeof buffer, 0);
      // Status 204 has no body, so the headers are the complete reply. MSG_NOSIGNAL turns a client
      // that has already left into a plain error instead of a signal that would end the process.
      constexpr std::string_view kReply = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
      (void)::send(client, kReply.data(), kReply.size(), MSG_NOSIGNAL);
      ::close(client);
    });
  }
  // The order matters. Shutdown wakes a thread that still waits in accept, the join lets it
  // finish, and the descriptor is closed last because its number could be reused while the thread
  // still holds it.
  ~LoopbackPort() {
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    if (server.joinable()) server.join();
    if (fd >= 0) ::close(fd);
  }
  int fd = -1;
  std::uint16_t port = 0;
  std::thread server;
};

TEST_F(RouterTest, BackendStatusNamesTheAddressAndWhetherItAnswers) {
  for (const bool answering : {false, true}) {
    LoopbackPort backend(answering);
    const std::string url = "http://127.0.0.1:" + std::to_string(backend.port);
    ::setenv("BRIVA_ASSISTANT_BACKEND_URL", url.c_str(), 1);
    // The variable is set after the app was built, so the command has to look it up when called.
    // It is removed before the assertions, so a failure cannot leave it behind for later tests.
    const auto status = call("home", "plugin:app|backend_status");
    ::unsetenv("BRIVA_ASSISTANT_BACKEND_URL");
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(*status, (shell::Json{{"url", url}, {"reachable", answering}}));
  }
}

TEST_F(RouterTest, ShellOpenFollowsThePatternAndOpenerItsScope) {
  EXPECT_TRUE(call("home", "plugin:shell|open", {{"path", "https://localhost/help"}}).ok());
  EXPECT_FALSE(call("home", "plugin:shell|open", {{"path", "http://localhost/help"}}).ok());
  // The address is allowed on its own; asking for a particular program with it is what gets
  // refused.
  EXPECT_FALSE(call("home", "plugin:shell|open", {{"path", "https://localhost/help"}, {"with", "firefox"}}).ok());
  EXPECT_TRUE(call("home", "plugin:opener|open_url", {{"url", "tel:+100"}}).ok());
  EXPECT_FALSE(call("home", "plugin:opener|open_url", {{"url", "file:///etc/passwd"}}).ok());
  const auto file = dir_.path() / "meeting.md";
  // The temporary stream closes at the end of the statement, so the file is there when the next
  // command checks for it.
  std::ofstream(file) << "x";
  EXPECT_TRUE(call("home", "plugin:opener|reveal_item_in_dir", {{"path", file.string()}}).ok());
  // The path must be absolute and must exist.
  EXPECT_FALSE(call("home", "plugin:opener|reveal_item_in_dir", {{"path", "relative.md"}}).ok());
  EXPECT_FALSE(call("home", "plugin:opener|reveal_item_in_dir", {{"path", (dir_.path() / "missing.md").string()}}).ok());
  // The three accepted calls are listed in order and the refused ones did not reach the opener.
  // Revealing a file opens the folder it is in.
  EXPECT_EQ(test_.opener->opened, (std::vector<std::string>{"https://localhost/help", "tel:+100", dir_.path().string()}));
}

TEST_F(RouterTest, ProcessExitIsRefusedWhileAMeetingRuns) {
  // The lock is a temporary that is released at the end of the statement, so it is not held while
  // the command runs.
  test_.app->try_state<records::AppState>()->lock()->capture_status.running = true;
  EXPECT_EQ(call("main", "plugin:process|exit", {{"code", 0}}).error(), "Встреча еще не завершена");
  // Cleared again so that the second refusal can come from pending_start alone: a meeting that is
  // about to start blocks a restart just as a running one blocks an exit.
  test_.app->try_state<records::AppState>()->lock()->capture_status.running = false;
  test_.app->try_state<records::AppState>()->lock()->pending_start = true;
  EXPECT_EQ(call("main", "plugin:process|restart").error(), "Встреча еще не завершена");
}

}  // namespace
}  // namespace briva::app

/*
 * Drives an App made by make_test_app and checks what its page host, opener and hotkey facility
 * recorded. Tests that need the main loop wrap the app in RunningApp and pass work to it with
 * on_main; the others call the app straight from the test thread. Showing a window leads to the
 * opener through a launcher file, unless a page of that window is connected, which the tests set
 * on the host. Page opening may finish after the call that caused it, so the tests poll for it
 * with wait_until. Test control requests are passed in directly as method, path and body.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "platform/shell/app.hpp"
#include "platform/shell/async.hpp"
#include "platform/shell/event_plugin.hpp"
#include "support/test_shell.hpp"

namespace briva::shell {
namespace {

using testing::make_test_app;
using testing::RunningApp;
using testing::TempDir;
using testing::wait_until;

// State is looked up by its C++ type, so the test needs a type of its own with a value that tells
// two registrations apart.
struct Counter {
  int value = 0;
};

TEST(ShellManagedState, FirstRegistrationWins) {
  TempDir dir;
  auto test = make_test_app(dir.path(), {});
  EXPECT_TRUE(test.app->manage(std::make_shared<Counter>(Counter{1})));
  // The second object of a type is refused and does not replace the first. A type that was never
  // registered gives null.
  EXPECT_FALSE(test.app->manage(std::make_shared<Counter>(Counter{2})));
  ASSERT_NE(test.app->try_state<Counter>(), nullptr);
  EXPECT_EQ(test.app->try_state<Counter>()->value, 1);
  EXPECT_EQ(test.app->try_state<std::string>(), nullptr);
}

TEST(ShellMainThread, JobsRunOnTheMainThreadAndInlineThere) {
  TempDir dir;
  auto test = make_test_app(dir.path(), {});
  RunningApp running(test.app);
  std::thread::id main_id;
  // on_main has to finish the job before it returns, because main_id is read right after it
  // without any other synchronization.
  running.on_main([&] { main_id = std::this_thread::get_id(); });
  EXPECT_NE(main_id, std::this_thread::get_id());

  // The optional is empty when the job never ran, so a value shows that it ran and its result
  // crossed back to this thread.
  auto seen = test.app->run_on_main_thread_wait<std::thread::id>([] { return std::this_thread::get_id(); });
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(*seen, main_id);

  bool inline_ran = false;
  running.on_main([&] {
    // A job posted from the main thread itself must not wait for the loop.
    (void)test.app->run_on_main_thread([&] { inline_ran = true; });
    // Checked while the outer job still occupies the main thread. A queued inner job could not
    // have run yet, so only running it inline sets the flag.
    EXPECT_TRUE(inline_ran);
  });
}

// The blocker holds the main thread while a second job is queued behind it, then stops the loop.
// The queued job is dropped unrun, and its waiter must wake with an empty result instead of
// waiting for a reply that cannot come.
TEST(ShellMainThread, DroppedJobClosesItsReplyChannel) {
  TempDir dir;
  auto test = make_test_app(dir.path(), {});
  RunningApp running(test.app);
  std::promise<void> blocker_started;
  std::promise<void> waiter_posted;
  auto waiter_future = waiter_posted.get_future();
  (void)test.app->run_on_main_thread([&] {
    // Tells the test that the main thread is now occupied, so a job posted after this cannot run
    // ahead of the exit.
    blocker_started.set_value();
    waiter_future.wait();
    test.app->exit(0);  // the loop stops before the queued job runs
  });
  blocker_started.get_future().wait();
  // Posted from a thread of its own because the call blocks until a reply or a drop, and this
  // thread still has to release the blocker.
  auto result = std::async(std::launch::async, [&] {
    auto reply = test.app->run_on_main_thread_wait<int>([] { return 7; });
    return reply;
  });
  // Give the waiter time to queue its job behind the blocker.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  waiter_posted.set_value();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_FALSE(result.get().has_value());
  // Once the loop has stopped, a new job is refused at once.
  EXPECT_FALSE(test.app->run_on_main_thread([] {}).ok());
}

TEST(ShellEvents, EmitNeverWaitsForTheMainThread) {
  TempDir dir;
  auto test = make_test_app(dir.path(), {});
  RunningApp running(test.app);
  ASSERT_TRUE(test.app->create_window(WindowConfig{.label = "home", .url = "home.html"}).ok());
  // Events reach only pages that listen for them.
  auto& listeners = event_listeners(*test.app);
  // Both listeners are registered before the main thread is blocked, so that only the emits are
  // under test.
  ASSERT_TRUE(listeners.listen("home", "capture-status", EventTarget::any(), 1).ok());
  ASSERT_TRUE(listeners.listen("home", "tray-home-actions", EventTarget::any(), 2).ok());
  std::promise<void> release;
  auto released = release.get_future();
  (void)test.app->run_on_main_thread([&] { released.wait(); });
  // The main thread is stuck in the job above until release is set, which happens only after both
  // emits. An emit that waited for the main thread would therefore never return.
  test.app->emit("capture-status", Json{{"running", false}});
  test.app->emit_to("home", "tray-home-actions", nullptr);
  release.set_value();
  auto sent = test.host->sent();
  // Read without polling: one frame for each emit, in the order of the calls.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].first, "home");
  EXPECT_EQ(sent[0].second["kind"], "event");
  EXPECT_EQ(sent[0].second["event"], "capture-status");
  EXPECT_EQ(sent[1].second["event"], "tray-home-actions");
}

TEST(ShellWindows, ShowingDoesNotTakeFocusFromTheUsersApplication) {
  TempDir dir;
  auto test = make_test_app(dir.path(), {});
  // Gives the focus to another program first, so that a show that took it would change the owner.
  test.app->focus().focus_external("meeting-app");
  auto window = test.app->create_window(WindowConfig{.label = "home", .url = "home.html", .visible = false});
  ASSERT_TRUE(window.ok());
  EXPECT_FALSE((*window)->is_visible());
  ASSERT_TRUE((*window)->show().ok());
  EXPECT_TRUE((*window)->is_visible());
  EXPECT_EQ(test.app->focus().owner(), "external:meeting-app");
  // Taking the focus is a separate, explicit step after showing.
  ASSERT_TRUE((*window)->set_focus().ok());
  EXPECT_TRUE((*window)->is_focused());
}

TEST(ShellWindows, LabelsAreUniqueAndTokensFollowTheWindow) {
  TempDir dir;
  auto test = make_test_app(dir.path(), {});
  auto first = test.app->create_window(WindowConfig{.label = "home", .url = "home.html", .visible = false});
  ASSERT_TRUE(first.ok());
  // The label is refused while the first window lives; closing that window frees it again further
  // down.
  EXPECT_FALSE(test.app->create_window(WindowConfig{.label = "home", .url = "home.html"}).ok());

  const auto url = test.app->window_url("home");
  const auto prefix = std::string("http://127.0.0.1:40000/w/");
  ASSERT_EQ(url.rfind(prefix, 0), 0u);
  // The token is the 32 lower-case hexadecimal digits that follow the prefix in the window's
  // address.
  const auto token = url.substr(prefix.size(), 32);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(test.app->window_for_token(token), std::optional<std::string>("home"));
  // The letter x is not a hexadecimal digit, so the altered token cannot match the real one by
  // chance.
  EXPECT_EQ(test.app->window_for_token(token.substr(0, 31) + "x"), std::nullopt);
  EXPECT_EQ(test.app->window_for_token(""), std::nullopt);

  // Closing removes the window, its token and its page connections together. If the token stayed
  // valid, an old address would still resolve to "home" after the label was used again.
  ASSERT_TRUE((*first)->close().ok());
  EXPECT_EQ(test.app->get_window("home"), nullptr);
  EXPECT_EQ(test.app->window_for_token(token), std::nullopt);
  EXPECT_EQ(test.host->disconnected(), std::vector<std::string>{"home"}) << "its pages are closed with it";
  // A window built again under the same label may be created anew, under a new token.
  EXPECT_TRUE(test.app->create_window(WindowConfig{.label = "home", .url = "home.html"}).ok());
  EXPECT_EQ(test.app->window_url("home").find(token), std::string::npos);
  EXPECT_EQ(test.app->window_for_token(token), std::nullopt);
}

TEST(ShellWindows, EveryShowAfterAHideOpensThePageThroughItsLauncher) {
  TempDir dir;
  auto test = make_test_app(dir.path(), {});
  auto window = test.app->create_window(WindowConfig{.label = "home", .url = "home.html", .visible = false});
  ASSERT_TRUE(window.ok());
  // A window built hidden opens no page until its first show.
  EXPECT_TRUE(test.opener->opened_so_far().empty());
  ASSERT_TRUE((*window)->show().ok());
  ASSERT_TRUE(wait_until([&] { return test.opener->opened_so_far().size() == 1; }));
  // The opener gets a page only this user reads; the tokened address stays off its command line.
  const auto launcher = dir.path() / "run" / "brivaneth" / "launch-home.html";
  EXPECT_EQ(test.opener->opened_so_far()[0], launcher.string());
  struct stat info {};
  ASSERT_EQ(::stat(launcher.c_str(), &info), 0);
  // The mask drops the file type bits. Mode 0600 leaves reading and writing to the owner alone,
  // which matters because the file contains the window's token.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::ifstream in(launcher);
  const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The launcher sends the browser on to the real address. With location.replace the launcher page
  // itself does not stay in the tab's history.
  EXPECT_NE(page.find("location.replace(\"" + test.app->window_url("home") + "\")"), std::string::npos) << page;
  // Shown again while shown: nothing new.
  ASSERT_TRUE((*window)->show().ok());
  ASSERT_TRUE((*window)->set_focus().ok());
  // The hide is what makes the next show open a page again. The show and set_focus before it
  // change nothing, so the count goes from 1 to 2.
  ASSERT_TRUE((*window)->hide().ok());
  ASSERT_TRUE((*window)->show().ok());
  ASSERT_TRUE(wait_until([&] { return test.opener->opened_so_far().size() == 2; }));
  // A page still connected shows the window by itself: no second tab.
  ASSERT_TRUE((*window)->hide().ok());
  // With a page connected, the show that follows opens nothing, and the count stays at 2.
  test.host->set_connected("home", true);
  ASSERT_TRUE((*window)->show().ok());
  // Asking again later (a second launch) opens it even so.
  EXPECT_EQ(test.app->present_window_again("home"), test.app->window_url("home"));
  ASSERT_TRUE(wait_until([&] { return test.opener->opened_so_far().size() == 3; }));
  // Comparing the whole list also catches an extra opening by the show above. The path is the same
  // each time because the launcher file is named after the window's label.
  EXPECT_EQ(test.opener->opened_so_far(), std::vector<std::string>(3, launcher.string()));
  // An unknown label gives an empty address.
  EXPECT_EQ(test.app->present_window_again("nowhere"), "");
}

// The overlay's page must run before its window is revealed: it is opened
// while the window stays hidden, not again while a page of it is connected,
// and the reveal that follows opens no second tab.
TEST(ShellWindows, AHiddenWindowsPageOpensOnceWithoutShowingIt) {
  TempDir dir;
  std::vector<std::string> printed;
  std::mutex printed_mutex;
  ShellOptions options;
  // The line may be announced from another thread, so the list is guarded. The list and the mutex
  // are declared before the app and therefore outlive it.
  options.announce = [&](const std::string& line) {
    std::lock_guard lock(printed_mutex);
    printed.push_back(line);
  };
  auto test = make_test_app(dir.path(), {}, {}, options);
  auto window = test.app->create_window(WindowConfig{.label = "main", .url = "index.html", .visible = false});
  ASSERT_TRUE(window.ok());
  test.app->open_hidden_window_page("main");
  ASSERT_TRUE(wait_until([&] { return test.opener->opened_so_far().size() == 1; }));
  EXPECT_EQ(test.opener->opened_so_far()[0], (dir.path() / "run" / "brivaneth" / "launch-main.html").string());
  // Opening the page leaves the window's own visible state alone.
  EXPECT_FALSE((*window)->snapshot().visible);
  {
    std::lock_guard lock(printed_mutex);
    // Unlike the opener, the announcement gets the tokened address itself.
    EXPECT_EQ(printed, std::vector<std::string>{"window main: " + test.app->window_url("main")});
  }
  // From here on nothing may open: the next two calls find a connected page, and the third names a
  // window that does not exist.
  test.host->set_connected("main", true);
  test.app->open_hidden_window_page("main");
  ASSERT_TRUE((*window)->show().ok());
  test.app->open_hidden_window_page("nowhere");
  // Openings can arrive late, so a wrong one is given time to appear before the count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(test.opener->opened_so_far().size(), 1u);
}

TEST(ShellWindows, OnlyPrintsWindowPagesWhenToldNotToOpen) {
  TempDir dir;
  ShellOptions options;
  options.open_windows = false;
  auto test = make_test_app(dir.path(), {}, {}, options);
  auto window = test.app->create_window(WindowConfig{.label = "home", .url = "home.html"});
  ASSERT_TRUE(window.ok());
  // The address is still returned for the caller to use, although neither this call nor the hide
  // and show below opens a page.
  EXPECT_FALSE(test.app->present_window_again("home").empty());
  ASSERT_TRUE((*window)->hide().ok());
  ASSERT_TRUE((*window)->show().ok());
  EXPECT_TRUE(test.opener->opened_so_far().empty());
}

// A window whose page went away and did not come back within the grace
// counts as hidden; a page that comes back (a reload) keeps it shown.
TEST(ShellWindows, AWindowWhosePageIsGoneCountsAsHidden) {
  TempDir dir;
  ShellOptions options;
  // A short grace keeps the test quick. It is the time a window stays shown after its last page
  // has disconnected.
  options.page_gone_after = std::chrono::milliseconds(50);
  auto test = make_test_app(dir.path(), {}, {}, options);
  RunningApp running(test.app);
  std::shared_ptr<Window> home, main;
  running.on_main([&] {
    // Neither window sets visible, so both are shown, and opened, from the start. The windows are
    // made on the main thread.
    home = *test.app->create_window(WindowConfig{.label = "home", .url = "home.html"});
    main = *test.app->create_window(WindowConfig{.label = "main", .url = "index.html"});
  });
  ASSERT_TRUE(wait_until([&] { return test.opener->opened_so_far().size() == 2; })) << "both opened when built";
  test.host->set_connected("home", true);
  test.host->set_connected("main", true);

  // A reload: the page goes and comes back before the grace ends.
  test.host->set_connected("home", false);
  // The page is back before the 50 ms are over. The timer begun by the disconnect has to look at
  // the connection again when it ends, and leave the window shown.
  test.host->set_connected("home", true);
  // A closed tab: its timer starts later, so when it has hidden "main",
  // the earlier one of "home" has run too.
  test.host->set_connected("main", false);
  ASSERT_TRUE(wait_until([&] { return !main->is_visible(); }));
  EXPECT_TRUE(home->is_visible());

  // Shown again (the tray, a second launch), its page is opened again.
  const auto before = test.opener->opened_so_far().size();
  running.on_main([&] { ASSERT_TRUE(main->show().ok()); });
  ASSERT_TRUE(wait_until([&] { return test.opener->opened_so_far().size() == before + 1; }));
  EXPECT_EQ(test.opener->opened_so_far().back(), (dir.path() / "run" / "brivaneth" / "launch-main.html").string());
}

TEST(ShellInvoke, UnknownCommandWithoutHandler) {
  TempDir dir;
  auto test = make_test_app(dir.path(), {});
  std::optional<Result<Json>> reply;
  test.app->invoke(InvokeRequest{"home", "nope", Json::object()}, [&](Result<Json> r) { reply.emplace(std::move(r)); });
  // No main loop runs here and nothing is polled, so the reply has to arrive before invoke
  // returns.
  ASSERT_TRUE(reply.has_value());
  ASSERT_FALSE(reply->ok());
  EXPECT_EQ(reply->error(), "Command nope not found");
}

TEST(ShellTestControl, InjectsShortcutsTrayClicksAndReportsState) {
  TempDir dir;
  std::atomic<std::uint32_t> pressed{0};
  App::Handlers handlers;
  handlers.global_shortcut = [&](App&, std::uint32_t id, ShortcutState state) {
    // Only presses are stored, so a value of 0 means that none has been seen.
    if (state == ShortcutState::Pressed) pressed = id;
  };
  auto test = make_test_app(dir.path(), handlers);
  auto tray = test.app->create_tray("briva-tray");
  // The last value of the second item marks it as disabled, and clicking it is refused below.
  tray->set_menu({{"tray_open", "Open"}, {"tray_quit", "Exit", false}});
  std::string clicked;
  tray->on_menu_event([&](const std::string& id) { clicked = id; });

  // Like the desktop, the simulated facility delivers only a hotkey the program holds.
  const platform::Hotkey control_1{platform::kControl, "Digit1"};
  // The short key name "1" is accepted as Digit1. The request gets as far as the check for a
  // registered hotkey and fails there.
  EXPECT_EQ(test.app->test_control({"POST", "/shortcut", R"({"accelerator":"Control+1"})"}).error(), "hotkey is not registered");
  ASSERT_TRUE(test.hotkeys->register_hotkey(control_1).ok());  // the main loop does not run here
  // Another spelling of the same hotkey: CommandOrControl stands for Control on this platform, so
  // the handler gets the id computed from control_1.
  auto ok = test.app->test_control({"POST", "/shortcut", R"({"accelerator":"CommandOrControl+Digit1","state":"pressed"})"});
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(pressed.load(), platform::hotkey_id(control_1));
  // Cleared so that the next check cannot pass on the press before it.
  pressed = 0;
  // The id can replace the accelerator, and a missing state counts as pressed.
  const auto by_id = shell::Json{{"id", platform::hotkey_id(control_1)}}.dump();
  ASSERT_TRUE(test.app->test_control({"POST", "/shortcut", by_id}).ok());
  EXPECT_EQ(pressed.load(), platform::hotkey_id(control_1));
  // Another program takes a hotkey; registering it is refused with its text.
  auto held = test.app->test_control({"POST", "/hotkeys", R"({"accelerator":"Alt+KeyQ","held_elsewhere":true})"});
  ASSERT_TRUE(held.ok()) << held.error();
  EXPECT_EQ((*held)["held_elsewhere"], shell::Json::array({"Alt+KeyQ"}));
  // The refusal names the hotkey in its normal spelling.
  EXPECT_EQ(test.hotkeys->register_hotkey(platform::Hotkey{platform::kAlt, "KeyQ"}).error(), "HotKey already registered: Alt+KeyQ");
  EXPECT_TRUE(test.app->test_control({"POST", "/tray/menu", R"({"id":"tray_open"})"}).ok());
  EXPECT_EQ(clicked, "tray_open");
  EXPECT_FALSE(test.app->test_control({"POST", "/tray/menu", R"({"id":"tray_quit"})"}).ok()) << "disabled item";
  // A negative id and a body that is not JSON both come back as failed results and do not throw.
  EXPECT_FALSE(test.app->test_control({"POST", "/shortcut", R"({"id":-1})"}).ok());
  EXPECT_FALSE(test.app->test_control({"POST", "/shortcut", "not json"}).ok());

  ASSERT_TRUE(test.app->create_window(WindowConfig{.label = "main", .url = "index.html", .visible = false}).ok());
  auto state = test.app->test_control({"GET", "/state", ""});
  ASSERT_TRUE(state.ok());
  ASSERT_EQ((*state)["windows"].size(), 1u);
  EXPECT_EQ((*state)["windows"][0]["label"], "main");
  EXPECT_EQ((*state)["windows"][0]["visible"], false);
  // Alt+KeyQ is absent, because a hotkey held elsewhere does not count as registered by this
  // program.
  EXPECT_EQ((*state)["global_hotkeys"]["registered"], shell::Json::array({"Control+Digit1"}));
  EXPECT_EQ((*state)["trays"][0]["id"], "briva-tray");
}

TEST(ShellTestControl, ApplicationActionsOnlyUnderTheSurfaceAndNeverOverBuiltIns) {
  TempDir dir;
  Json seen;
  // Stores the body only after the check, so a refused request leaves seen as it was.
  auto action = [&](const Json& body) -> Result<Json> {
    if (!body.contains("n")) return err("n is missing");
    seen = body;
    return Json{{"done", body["n"]}};
  };
  auto off = make_test_app(dir.path(), {});
  EXPECT_FALSE(off.app->test_control_enabled());
  // Without a token in the options the action is not added, and the request to its path fails too.
  // The built-in routes used by the tests above do not depend on this.
  EXPECT_FALSE(off.app->add_test_action("poke", action)) << "no surface, no route";
  EXPECT_FALSE(off.app->test_control({"POST", "/poke", R"({"n":1})"}).ok());

  ShellOptions options;
  // A token in the options is what turns the surface on.
  options.test_control_token = std::string(32, 'a');
  auto on = make_test_app(dir.path(), {}, {}, options);
  EXPECT_TRUE(on.app->test_control_enabled());
  // Refused are names that built-in routes already use, the empty name and a name containing a
  // slash.
  for (const char* taken : {"emit", "exit", "state", "window", "", "a/b"}) EXPECT_FALSE(on.app->add_test_action(taken, action)) << taken;
  ASSERT_TRUE(on.app->add_test_action("poke", action));
  auto done = on.app->test_control({"POST", "/poke", R"({"n":2})"});
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ((*done)["done"], 2);
  EXPECT_EQ(seen["n"], 2);
  auto refused = on.app->test_control({"POST", "/poke", "{}"});
  ASSERT_FALSE(refused.ok());
  // An error from the action reaches the caller with its text unchanged.
  EXPECT_EQ(refused.error(), "n is missing");
  // The path is matched as a whole, so "poke" does not also answer for paths below it.
  EXPECT_FALSE(on.app->test_control({"POST", "/poke/more", R"({"n":3})"}).ok());
}

// Counts living instances. Copies and moves add one as well, since a moved-from object is still
// destroyed later. The count returns to 0 only if destructions match constructions: a missed one
// leaves it above 0, a doubled one takes it below.
struct Counted {
  static inline std::atomic<int> alive{0};
  Counted() { ++alive; }
  Counted(const Counted&) { ++alive; }
  Counted(Counted&&) noexcept { ++alive; }
  ~Counted() { --alive; }
};

// The job holds a copy of the counted object, so the count follows the callable through each copy
// and move on its way to the pool and back. The app and the promise are not owned here and must
// outlive the coroutine.
Task<void> add_on_blocking_pool(App& app, std::promise<int>* out) {
  Counted held;
  auto job = [held]() { return 7; };
  const int value = co_await run_blocking(app, std::move(job));
  // Wakes the test while held and job are still alive in this frame.
  out->set_value(value);
}

TEST(ShellAsync, RunBlockingDestroysItsCallableExactlyOnce) {
  TempDir dir;
  auto test = make_test_app(dir.path(), {});
  std::promise<int> result;
  auto future = result.get_future();
  spawn(*test.app, add_on_blocking_pool(*test.app, &result));
  ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(future.get(), 7);
  // Polled, because the future becomes ready before the coroutine's locals and the last copies of
  // the callable are gone.
  EXPECT_TRUE(wait_until([] { return Counted::alive.load() == 0; }, std::chrono::seconds(2))) << Counted::alive.load();
}

}  // namespace
}  // namespace briva::shell

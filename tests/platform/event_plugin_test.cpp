// Page listeners and the event commands: who hears what, the delivery
// record, argument refusals, and listeners dropped with their page.
#include <gtest/gtest.h>

#include <optional>

#include "platform/shell/app.hpp"
#include "platform/shell/event_plugin.hpp"
#include "support/test_shell.hpp"

namespace briva::shell {
namespace {

using testing::make_test_app;
using testing::TempDir;

// Each test gets an app of its own over its own temporary folder, with the event plugin as the
// only router of plugin commands. The frames that sent() returns pile up from the moment the app
// is made, so a test that looks at one step alone has to remember how many were there before it.
class EventPluginTest : public ::testing::Test {
 protected:
  EventPluginTest() {
    // The handlers are moved into the app when it is made, so the router has to be set before that
    // call.
    App::Handlers handlers;
    handlers.plugins_router = handle_event_plugin;
    test_ = make_test_app(dir_.path(), std::move(handlers));
  }

  Result<Json> call(const std::string& label, const std::string& command, Json payload, bool bytes = false) {
    // The lambda writes to this local by reference, so the command has to answer before invoke
    // returns. The optional stays empty if it did not, which tells a missing answer apart from an
    // error answer.
    std::optional<Result<Json>> answer;
    test_.app->invoke(InvokeRequest{label, command, std::move(payload), bytes}, [&](Result<Json> r) { answer.emplace(std::move(r)); });
    EXPECT_TRUE(answer.has_value()) << command << " did not answer at once";
    return answer ? std::move(*answer) : Result<Json>(err("no answer"));
  }

  std::uint32_t listen(const std::string& label, const std::string& event, Json target, std::uint32_t handler) {
    // A refused listen marks the test as failed but does not stop it; the caller then gets 0
    // instead of an id.
    auto id = call(label, "plugin:event|listen", {{"event", event}, {"target", std::move(target)}, {"handler", handler}});
    EXPECT_TRUE(id.ok()) << id.error();
    return id.ok() ? id->get<std::uint32_t>() : 0;
  }

  std::vector<std::pair<std::string, Json>> sent() const { return test_.host->sent(); }

  // The folder is declared before the app, so it is destroyed after it: the app never outlives the
  // folder it was given.
  TempDir dir_;
  testing::TestApp test_;
};

const Json kAny = {{"kind", "Any"}};
// A listener with this target hears what is sent to that label or to every window, whichever page
// registered it.
Json only(const std::string& label) { return {{"kind", "AnyLabel"}, {"label", label}}; }

TEST_F(EventPluginTest, ListenerGetsTheRecordWithItsIdAndHandler) {
  const auto id = listen("home", "capture-status", kAny, 77);
  test_.app->emit("capture-status", Json{{"running", true}});
  auto frames = sent();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].first, "home");
  // The whole record is compared as text, so a field that is added, lost or renamed fails here,
  // not only a wrong value.
  EXPECT_EQ(frames[0].second.dump(),
            Json({{"kind", "event"}, {"handler", 77}, {"event", "capture-status"}, {"id", id}, {"payload", {{"running", true}}}})
                .dump());
}

TEST_F(EventPluginTest, PagesThatDoNotListenGetNothing) {
  listen("home", "update-status", kAny, 1);
  test_.app->emit("capture-status", Json{{"running", true}});
  // The second send is aimed at a window with no listener at all, and the first finds "home"
  // listening for another event name; neither may leave a frame.
  test_.app->emit_to("main", "capture-status", nullptr);
  EXPECT_TRUE(sent().empty());
}

TEST_F(EventPluginTest, TargetsDecideWhichListenersHear) {
  const auto home_any = listen("home", "x", kAny, 1);
  const auto main_own = listen("main", "x", only("main"), 2);
  // A page may listen for what is sent to another window. This listener belongs to "home" but is
  // aimed at "main", which is what separates the two labels in the table below.
  const auto home_for_main = listen("home", "x", only("main"), 3);
  ASSERT_NE(home_any, main_own);

  struct Case {
    std::optional<std::string> sent_to;  // nullopt: every window
    std::vector<std::uint32_t> heard;
  };
  // A send to "home" misses the listener that "home" registered for "main", since the target
  // counts and not the owner. A send to "main" reaches all three. "center-guide" has no listener
  // of its own, yet the one of kind Any still hears it.
  const Case cases[] = {
      {std::nullopt, {home_any, home_for_main, main_own}},
      {"home", {home_any}},
      {"main", {home_any, home_for_main, main_own}},
      {"center-guide", {home_any}},
  };
  for (const auto& c : cases) {
    // Frames of the earlier cases are still in the list, so only those from this index on belong
    // to the current case.
    const auto before = sent().size();
    if (c.sent_to) test_.app->emit_to(*c.sent_to, "x", 1);
    else test_.app->emit("x", 1);
    auto frames = sent();
    std::vector<std::uint32_t> heard;
    for (auto i = before; i < frames.size(); ++i) {
      // The id in the record tells which listener was served. Handler 2 is the only one registered
      // by "main", so the frame's window can be checked from the handler number.
      heard.push_back(frames[i].second["id"].get<std::uint32_t>());
      // Each delivery goes to the window that registered the listener.
      EXPECT_EQ(frames[i].first, frames[i].second["handler"] == 2 ? "main" : "home");
    }
    // Both sides are sorted because the order in which listeners are served is not part of what is
    // checked.
    std::sort(heard.begin(), heard.end());
    auto expected = c.heard;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(heard, expected) << (c.sent_to ? *c.sent_to : "all");
  }
}

TEST_F(EventPluginTest, UnlistenStopsDeliveryAndToleratesUnknownIds) {
  const auto id = listen("home", "open-home", kAny, 5);
  EXPECT_TRUE(call("home", "plugin:event|unlisten", {{"event", "open-home"}, {"eventId", id}}).ok());
  // The same id a second time is unknown by now, and the answer is still a success.
  EXPECT_TRUE(call("home", "plugin:event|unlisten", {{"event", "open-home"}, {"eventId", id}}).ok());
  // Another window cannot remove this window's listener.
  const auto kept = listen("home", "open-home", kAny, 6);
  // The call succeeds for "main" although it removes nothing: the single frame below, carrying
  // this id, shows that the listener is still there.
  EXPECT_TRUE(call("main", "plugin:event|unlisten", {{"event", "open-home"}, {"eventId", kept}}).ok());
  test_.app->emit("open-home", nullptr);
  auto frames = sent();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].second["id"], kept);
}

// A payload that was left out and a payload of null are two different things to the receiving
// page, so the record must keep them apart.
TEST_F(EventPluginTest, PageEmitsKeepAnAbsentPayloadAbsent) {
  listen("home", "profiles:changed", kAny, 1);
  listen("main", "profiles:changed", kAny, 2);
  ASSERT_TRUE(call("home", "plugin:event|emit", {{"event", "profiles:changed"}}).ok());
  ASSERT_TRUE(call("home", "plugin:event|emit", {{"event", "profiles:changed"}, {"payload", nullptr}}).ok());
  auto frames = sent();
  // Two emits with two listeners each make four frames: 0 and 1 come from the emit without a
  // payload, 2 and 3 from the one with null.
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_FALSE(frames[0].second.contains("payload"));
  EXPECT_FALSE(frames[1].second.contains("payload"));
  EXPECT_TRUE(frames[2].second.contains("payload"));
  EXPECT_TRUE(frames[2].second["payload"].is_null());
}

TEST_F(EventPluginTest, EmitToReachesOneWindowByLabelOrRecord) {
  listen("home", "open-settings", only("home"), 1);
  listen("main", "open-settings", only("main"), 2);
  // The target is a bare label here and a full record in the next call; both forms must lead to
  // exactly one window.
  ASSERT_TRUE(call("main", "plugin:event|emit_to", {{"target", "home"}, {"event", "open-settings"}, {"payload", "general"}}).ok());
  ASSERT_TRUE(call("home", "plugin:event|emit_to", {{"target", only("main")}, {"event", "open-settings"}, {"payload", "x"}}).ok());
  auto frames = sent();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].first, "home");
  EXPECT_EQ(frames[0].second["payload"], "general");
  EXPECT_EQ(frames[1].first, "main");
}

TEST_F(EventPluginTest, BadArgumentsAreRefusedWithoutEffect) {
  struct Case {
    std::string command;
    Json payload;
    std::string error;
    // True sends the command as a bytes payload, which has no named arguments to look up and so
    // gets an error text of its own.
    bool bytes = false;
  };
  // The handler must fit an unsigned 32-bit integer: -1 is below the range, 1.5 is not whole, and
  // 4294967296 is 2^32, one above the largest value. The last row is a command the plugin does not
  // have.
  const Case cases[] = {
      {"plugin:event|listen", {{"target", kAny}, {"handler", 1}},
       "invalid args `event` for command `listen`: command listen missing required key event"},
      {"plugin:event|listen", {{"event", "bad name"}, {"target", kAny}, {"handler", 1}},
       "invalid args `event` for command `listen`: Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."},
      {"plugin:event|listen", {{"event", ""}, {"target", kAny}, {"handler", 1}},
       "invalid args `event` for command `listen`: Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."},
      {"plugin:event|listen", {{"event", "x"}, {"target", kAny}, {"handler", -1}},
       "invalid args `handler` for command `listen`: expected an unsigned 32-bit integer"},
      {"plugin:event|listen", {{"event", "x"}, {"target", kAny}, {"handler", 1.5}},
       "invalid args `handler` for command `listen`: expected an unsigned 32-bit integer"},
      {"plugin:event|listen", {{"event", "x"}, {"target", kAny}, {"handler", 4294967296ull}},
       "invalid args `handler` for command `listen`: expected an unsigned 32-bit integer"},
      {"plugin:event|listen", {{"event", "x"}, {"target", {{"kind", "Window"}}}, {"handler", 1}},
       "invalid args `target` for command `listen`: unknown target kind \"Window\""},
      {"plugin:event|listen", {{"event", "x"}, {"target", {{"kind", "AnyLabel"}}}, {"handler", 1}},
       "invalid args `target` for command `listen`: a target of kind AnyLabel needs a label"},
      {"plugin:event|listen", Json(nullptr),
       "invalid args `event` for command `listen`: command listen expected a value for key event but the IPC call used a bytes payload",
       true},
      {"plugin:event|unlisten", {{"event", "x"}}, "invalid args `eventId` for command `unlisten`: command unlisten missing required key eventId"},
      {"plugin:event|emit_to", {{"event", "x"}}, "invalid args `target` for command `emit_to`: command emit_to missing required key target"},
      {"plugin:event|emit", {{"event", 5}}, "invalid args `event` for command `emit`: expected a string"},
      {"plugin:event|emit", Json::array(), "invalid args `event` for command `emit`: the arguments must be a JSON object"},
      {"plugin:event|subscribe", {{"event", "x"}}, "Command plugin:event|subscribe not found"},
  };
  for (const auto& c : cases) {
    auto result = call("home", c.command, c.payload, c.bytes);
    ASSERT_FALSE(result.ok()) << c.command << " " << c.payload.dump();
    EXPECT_EQ(result.error(), c.error);
  }
  // Several refused calls had a good event name and a bad later argument, so this checks that
  // nothing is registered before all arguments have passed.
  EXPECT_EQ(event_listeners(*test_.app).count("home"), 0u);
}

TEST_F(EventPluginTest, MissingTargetMeansAnyWindow) {
  // A null target counts as Any, which is why a send to "main" is heard by "home".
  listen("home", "x", nullptr, 9);
  test_.app->emit_to("main", "x", 1);
  ASSERT_EQ(sent().size(), 1u);
}

TEST_F(EventPluginTest, ListenersGoWithTheirPage) {
  listen("home", "x", kAny, 1);
  listen("main", "x", kAny, 2);
  test_.app->page_disconnected("home");
  test_.app->emit("x", 1);
  auto frames = sent();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].first, "main");
}

TEST_F(EventPluginTest, AWindowCannotGrowListenersWithoutBound) {
  auto& registry = event_listeners(*test_.app);
  // The registry is filled directly, without a command for each entry. The same event and handler
  // are used every time, so equal listeners are not merged and each one counts towards the limit.
  for (std::size_t i = 0; i < EventListeners::kMaxPerWindow; ++i) ASSERT_TRUE(registry.listen("home", "x", EventTarget::any(), 1).ok());
  auto refused = call("home", "plugin:event|listen", {{"event", "x"}, {"target", kAny}, {"handler", 1}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "too many event listeners for this window");
  // The limit is counted per window: a full "home" takes nothing away from "main".
  EXPECT_TRUE(registry.listen("main", "x", EventTarget::any(), 1).ok());
}

TEST_F(EventPluginTest, ControlSurfaceEmitsToAllOrOneWindow) {
  listen("home", "tray-home-actions", only("home"), 1);
  listen("main", "tray-home-actions", only("main"), 2);
  ASSERT_TRUE(test_.app->test_control({"POST", "/emit", R"({"event":"tray-home-actions","payload":{"a":1}})"}).ok());
  ASSERT_TRUE(test_.app->test_control({"POST", "/emit", R"({"target":"main","event":"tray-home-actions","payload":2})"}).ok());
  auto frames = sent();
  // The request without a target reaches both listeners and the one for "main" adds a single
  // frame, so index 2 is the targeted one.
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[2].first, "main");
  EXPECT_EQ(frames[2].second["payload"], 2);
  // The event name rule for pages holds here too, and a target that is a number is refused.
  EXPECT_FALSE(test_.app->test_control({"POST", "/emit", R"({"event":"no spaces"})"}).ok());
  EXPECT_FALSE(test_.app->test_control({"POST", "/emit", R"({"event":"x","target":5})"}).ok());
}

}  // namespace
}  // namespace briva::shell

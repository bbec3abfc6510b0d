/*
 * Pins down how window commands are declared, parsed and dispatched. A full copy of the command
 * table is compared first, then the argument reader is tried alone, and the remaining tests send
 * requests through invoke_handler to a running test app and wait for the answer. A request passes
 * through name lookup, argument reading and the window rule before the command body, so an early
 * failure hides later ones and each test makes the earlier steps succeed. States are managed on
 * the app before a command needs them, and tests read or change those same objects to see what a
 * command did.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <map>
#include <set>

#include "commands/args.hpp"
#include "commands/command_table.hpp"
#include "meeting/meeting_prompt.hpp"
#include "records/app_state.hpp"
#include "records/shortcut_runtime.hpp"
#include "support/log_recorder.hpp"
#include "support/test_shell.hpp"

namespace briva::commands {
namespace {

using testing::RunningApp;
using testing::TempDir;

// Turns a rule into the short text used in the expected table. With no default branch, a compiler
// can warn when a new enumerator has no case. The question mark is left for a value outside the
// enumerators, and it matches no expected row.
std::string rule_name(WindowRule rule) {
  switch (rule) {
    case WindowRule::Any: return "-";
    case WindowRule::H: return "H";
    case WindowRule::H2: return "H2";
    case WindowRule::M: return "M";
    case WindowRule::MH: return "MH";
    case WindowRule::PH: return "PH";
    case WindowRule::PP: return "PP";
    case WindowRule::HR: return "HR";
    case WindowRule::SP: return "SP";
    case WindowRule::T: return "T";
    case WindowRule::Q: return "Q";
    case WindowRule::S: return "S";
    case WindowRule::A: return "A";
  }
  return "?";
}

// Adding, removing or renaming a command, or changing its mode or window rule, has to be repeated
// here, because the whole table is compared in both directions.
TEST(CommandTable, EveryCommandWithItsModeAndWindowRule) {
  // name -> "sync|async rule"
  const std::map<std::string, std::string> expected = {
      {"abort_pending_meeting", "sync H"}, {"accept_meeting_prompt", "sync PP"}, {"cancel_coach_stream", "sync -"},
      {"check_for_updates_now", "async -"}, {"close_overlay_window", "sync -"}, {"complete_tray_exit", "sync M"},
      {"current_meeting_id", "sync -"}, {"default_markdown_dir", "sync H"}, {"dismiss_meeting_prompt", "sync PP"},
      {"get_app_version", "sync -"}, {"home_close", "sync H2"}, {"home_minimize", "async H2"},
      {"home_set_resizable", "sync H2"}, {"home_toggle_maximize", "sync -"}, {"meeting_active", "sync -"},
      {"report_startup_phase", "sync SP"}, {"set_loopback_muted", "sync -"}, {"set_meeting_prompt_authenticated", "sync PH"},
      {"set_meeting_prompt_available", "sync PH"}, {"set_mic_muted", "sync -"}, {"show_home_window", "sync -"},
      {"take_pending_autostart", "sync -"}, {"take_pending_meeting_start", "sync PH"},
      {"take_pending_tray_home_actions", "sync H2"}, {"toggle_home_window", "sync T"}, {"get_quick_settings", "async -"},
      {"patch_quick_settings", "async Q"}, {"save_quick_settings", "async S"}, {"account_deletion_api_request", "async H"},
      {"auth_session", "async H"}, {"get_analytics_activation_state", "async H"}, {"get_diagnostics", "async -"},
      {"get_session_id", "async -"}, {"keycloak_login", "async H"}, {"keycloak_logout", "async H"},
      {"keycloak_reauthenticate", "async H"}, {"meeting_ask_with_attachments", "async H"},
      {"meeting_attachment_content", "async H"}, {"meeting_attachment_text", "async H"}, {"meetings_api_request", "async A"},
      {"set_analytics_activation_state", "async H"}, {"sp_api_request", "async H"}, {"sp_delete_avatar", "async H"},
      {"sp_localization_request", "async -"}, {"sp_upload_avatar", "async H"}, {"test_backend", "async -"},
      {"play_test_chime", "async -"}, {"start_audio_level_test", "async -"}, {"start_mic_transcript_test", "async H"},
      {"stop_audio_level_test", "async -"}, {"stop_mic_transcript_test", "async -"}, {"bind_pending_meeting", "async H"},
      {"clear_current_meeting", "async M"}, {"finish_current_meeting", "async -"}, {"get_status", "async -"},
      {"list_devices", "async -"}, {"open_overlay", "async H"}, {"pending_meeting_finishes", "async H"},
      {"prepare_next_meeting", "async H"}, {"return_to_active_meeting", "async HR"}, {"start_capture", "async -"},
      {"stop_capture", "async -"}, {"wait_for_stt_watermark", "async -"}, {"capture_screen_base64", "async -"},
      {"coach_stream", "async -"}, {"kb_delete", "async -"}, {"kb_doc_text", "async -"}, {"kb_list", "async -"},
      {"kb_upload", "async -"}, {"kb_usage", "async -"}, {"begin_overlay_pointer_gesture", "async M"},
      {"cancel_overlay_motion", "async M"}, {"get_stealth_mode", "async -"}, {"overlay_window_command", "async M"},
      {"set_overlay_geometry", "async M"}, {"set_overlay_height", "async M"}, {"set_stealth_mode", "async -"},
      {"start_overlay_drag", "async M"}, {"get_global_shortcuts", "async -"}, {"set_global_shortcuts", "async H2"},
      {"set_overlay_shortcut_cancel_enabled", "async M"}, {"set_shortcut_context", "async MH"},
      {"checkpoint_meeting", "async M"}, {"list_exported_markdown_ids", "sync H"}, {"open_markdown_dir", "sync H"},
      {"pick_markdown_dir", "async H"}, {"write_meeting_markdown", "async H"},
  };
  // A std::map silently drops a repeated key in its initializer, so the count catches a row
  // entered twice as well as one left out.
  ASSERT_EQ(expected.size(), 87u);
  std::map<std::string, std::string> actual;
  // Mode and rule are joined into one string, such as "async H2", so a mismatch in either shows up
  // in a single map difference.
  for (const auto& entry : command_table())
    actual[std::string(entry.name)] = std::string(entry.mode == Mode::Sync ? "sync " : "async ") + rule_name(entry.rule);
  EXPECT_EQ(actual, expected);
  for (const auto& [name, _] : expected) EXPECT_NE(find_command(name), nullptr) << name;
  // Lookup is by exact name: a capital letter, a trailing space or an empty name finds nothing,
  // with no trimming or case folding.
  EXPECT_EQ(find_command("Set_mic_muted"), nullptr);
  EXPECT_EQ(find_command("set_mic_muted "), nullptr);
  EXPECT_EQ(find_command(""), nullptr);
}

// Runs each argument kind against values at its edges. The JSON parser decides between integer and
// floating point first, so 1.0 is refused as u64 although it is whole, and 18446744073709551616,
// one above the largest u64, arrives as a floating point number. 4294967296 still parses as an
// integer and fails only on the u32 range. Missing and null are both accepted for an optional
// text, while a required u64 reports them with different reasons.
TEST(CommandArgs, KindsAcceptOnlyTheirValues) {
  struct Case {
    const char* payload;
    const char* kind;
    bool ok;
    const char* reason;  // part of the error when !ok
  };
  const Case cases[] = {
      {R"({})", "u64", false, "command cmd missing required key k"},
      {R"({"k":null})", "u64", false, "invalid type: null, expected u64"},
      {R"({"k":1.5})", "u64", false, "invalid type: floating point `1.5`, expected u64"},
      {R"({"k":1.0})", "u64", false, "floating point"},
      {R"({"k":-1})", "u64", false, "integer `-1`"},
      {R"({"k":18446744073709551615})", "u64", true, ""},
      {R"({"k":18446744073709551616})", "u64", false, "floating point"},
      {R"({"k":"1"})", "u64", false, "invalid type: string \"1\", expected u64"},
      {R"({"k":4294967295})", "u32", true, ""},
      {R"({"k":4294967296})", "u32", false, "integer `4294967296`, expected u32"},
      {R"({"k":true})", "bool", true, ""},
      {R"({"k":"true"})", "bool", false, "expected a boolean"},
      {R"({})", "opt_text", true, ""},
      {R"({"k":null})", "opt_text", true, ""},
      {R"({"k":3})", "opt_text", false, "expected a string"},
      {R"({"k":3})", "number", true, ""},
      {R"({"k":["a",1]})", "opt_text_list", false, "expected a string"},
      {R"({"k":{"a":1}})", "opt_record", true, ""},
      {R"({"k":[1]})", "record_list", false, "expected a map"},
  };
  for (const auto& c : cases) {
    const auto payload = Json::parse(c.payload);
    // The reader is handed a pointer, so the payload is a named local that lives as long as the
    // reader does.
    ArgReader reader("cmd", &payload);
    std::string error;
    const std::string kind = c.kind;
    // The reader methods return results of different value types, so a generic lambda reduces each
    // one to success or failure and keeps the error text for the checks below.
    auto check = [&](const auto& result) {
      if (!result) error = result.error();
      return result.ok();
    };
    // The last branch takes whatever kind is left, so a new kind needs its own branch here;
    // otherwise its cases would run as record_list.
    bool ok = kind == "u64"             ? check(reader.u64("k"))
              : kind == "u32"           ? check(reader.u32("k"))
              : kind == "bool"          ? check(reader.boolean("k"))
              : kind == "opt_text"      ? check(reader.opt_text("k"))
              : kind == "number"        ? check(reader.number("k"))
              : kind == "opt_text_list" ? check(reader.opt_text_list("k"))
              : kind == "opt_record"    ? check(reader.opt_record("k"))
                                        : check(reader.record_list("k"));
    EXPECT_EQ(ok, c.ok) << c.payload << " as " << c.kind << ": " << error;
    if (!c.ok) {
      // Finding the prefix at position 0 means the error starts with it: the key and command are
      // named first, and the reason follows.
      EXPECT_EQ(error.rfind("invalid args `k` for command `cmd`: ", 0), 0u) << error;
      EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
  }
  // A null payload pointer is how the reader is told that the call carried bytes instead of JSON,
  // and even a present key could then not be read.
  ArgReader bytes("cmd", nullptr);
  EXPECT_EQ(bytes.boolean("muted").error(),
            "invalid args `muted` for command `cmd`: command cmd expected a value for key muted but the IPC call used a bytes payload");
}

// Gives each test a fresh app with the common states managed and its loop running. No
// ShortcutRuntime is managed here, so the tests that need one add it themselves.
class DispatchTest : public ::testing::Test {
 protected:
  // The states go in before RunningApp starts, so no command can run without them. The version and
  // session id set here are the values SimpleQueriesAnswer expects back.
  void SetUp() override {
    shell::Context context;
    context.version = "0.1.620";
    test_ = testing::make_test_app(dir_.path(), {}, context);
    test_.app->manage(std::make_shared<records::AppState>());
    test_.app->manage(std::make_shared<records::ClientSessionId>(records::ClientSessionId{"42-0000002a"}));
    test_.app->manage(std::make_shared<records::MeetingPromptState>(true));
    running_ = std::make_unique<RunningApp>(test_.app);
  }

  // Sends one command as the window with the given label and blocks until it answers, which lets
  // sync and async commands be tested alike. The bytes flag marks the payload as a byte payload,
  // whatever JSON is passed along.
  Result<Json> call(const std::string& label, const std::string& command, Json payload = Json::object(), bool bytes = false) {
    std::promise<Result<Json>> answer;
    auto future = answer.get_future();
    // The callback shares ownership of the promise, so an answer arriving after the timeout still
    // has a live promise to set. The future was taken before the move and stays tied to the same
    // promise state.
    auto shared = std::make_shared<std::promise<Result<Json>>>(std::move(answer));
    invoke_handler(*test_.app, shell::InvokeRequest{label, command, std::move(payload), bytes},
                   [shared](Result<Json> r) { shared->set_value(std::move(r)); });
    // A command that never answers becomes an ordinary error after five seconds, so the test fails
    // with a message instead of hanging.
    if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return err("no answer");
    return future.get();
  }

  std::shared_ptr<records::AppState> state() { return test_.app->try_state<records::AppState>(); }

  TempDir dir_;
  testing::TestApp test_;
  // Members are destroyed in reverse order, so the running app stops first, then the app goes, and
  // the temporary folder is removed last.
  std::unique_ptr<RunningApp> running_;
};

TEST_F(DispatchTest, UnknownNamesAreReportedAsSent) {
  EXPECT_EQ(call("main", "Set_mic_muted").error(), "Command Set_mic_muted not found");
  EXPECT_EQ(call("main", "set_mic_muted ").error(), "Command set_mic_muted  not found");
}

// The mute switch is read as a raw word, so a test can see whether a call touched it and not just
// whether the microphone ends up muted.
TEST_F(DispatchTest, SetMicMutedChangesTheSwitchOnlyOnChange) {
  // Reads the word afresh on each use, since the commands change it between the checks.
  auto word = [&] { return state()->lock()->mic_mute->word(); };
  EXPECT_EQ(call("main", "set_mic_muted", Json::object()).error(),
            "invalid args `muted` for command `set_mic_muted`: command set_mic_muted missing required key muted");
  auto typed = call("main", "set_mic_muted", {{"muted", "yes"}});
  ASSERT_FALSE(typed.ok());
  EXPECT_EQ(typed.error().rfind("invalid args `muted` for command `set_mic_muted`: ", 0), 0u);
  auto bytes = call("main", "set_mic_muted", Json::object(), true);
  EXPECT_EQ(bytes.error(),
            "invalid args `muted` for command `set_mic_muted`: command set_mic_muted expected a value for key muted but the IPC "
            "call used a bytes payload");
  EXPECT_EQ(word(), 0u) << "failed calls change nothing";

  ASSERT_TRUE(call("main", "set_mic_muted", {{"muted", true}}).ok());
  const auto after_first = word();
  ASSERT_TRUE(call("main", "set_mic_muted", {{"muted", true}}).ok());
  EXPECT_EQ(word(), after_first) << "the same value changes nothing";
  // This command has no window rule, so home may undo what main set.
  ASSERT_TRUE(call("home", "set_mic_muted", {{"muted", false}}).ok());
  // Bit 0 is clear when the microphone is not muted. The total of 4 covers two real changes, true
  // and then false; the repeated true in between added nothing.
  EXPECT_EQ(word() & 1u, 0u);
  EXPECT_EQ(word(), 4u) << "true then false grows the word by 4";
}

// A cancel that names a request may stop just that request, because it can arrive after its own
// request has ended and another has begun. The answer is null whether or not something was
// stopped.
TEST_F(DispatchTest, CancelCoachStreamMatchesTheRequestInFlight) {
  // Puts a request in the shared slot as a running stream would and returns the receiving end. The
  // slot owns the sender, and dropping that sender is what fires the receiver.
  auto start_request = [&](std::string id) {
    auto [tx, rx] = make_cancel_signal();
    state()->lock()->active_coach_request = records::ActiveCoachRequest{std::move(id), std::make_shared<CancelSender>(std::move(tx))};
    return std::move(rx);
  };
  auto running = start_request("newer");
  EXPECT_EQ(*call("main", "cancel_coach_stream", {{"clientRequestId", "older"}}), Json(nullptr));
  EXPECT_FALSE(running.fired()) << "an ended request's id leaves the newer one running";
  EXPECT_EQ(*call("main", "cancel_coach_stream", {{"clientRequestId", "newer"}}), Json(nullptr));
  EXPECT_TRUE(running.fired()) << "cancelled by dropping the slot";

  // A missing id and a null id mean the same: cancel whatever is running. Each round installs a
  // new request because the previous cancel emptied the slot.
  for (Json payload : {Json::object(), Json{{"clientRequestId", nullptr}}}) {
    auto any = start_request("x");
    EXPECT_EQ(*call("main", "cancel_coach_stream", payload), Json(nullptr));
    EXPECT_TRUE(any.fired()) << payload.dump();
  }
  EXPECT_EQ(*call("main", "cancel_coach_stream", {{"clientRequestId", ""}}), Json(nullptr)) << "nothing in flight";
}

// The label main belongs to the overlay window: home is refused with "overlay window only" and
// main with "home window only". Rules that refuse the same window can still differ in text, as
// home_close under H2 and abort_pending_meeting under H do, so the exact strings are compared.
TEST_F(DispatchTest, ArgumentsAreCheckedBeforeTheWindowRule) {
  EXPECT_EQ(call("main", "home_close").error(), "home window only");
  EXPECT_EQ(call("home", "complete_tray_exit").error(), "overlay window only");
  EXPECT_EQ(call("home", "accept_meeting_prompt").error(), "window is not allowed to control meeting suggestions");
  EXPECT_EQ(call("main", "abort_pending_meeting", {{"startGeneration", 1}}).error(), "unauthorized: home window only");
  // The Russian text says that the command is available only from the main window, by which it
  // means home and not the window labelled main.
  EXPECT_EQ(call("main", "return_to_active_meeting").error(), "Команда доступна только из главного окна");
  EXPECT_EQ(call("meeting-prompt", "set_shortcut_context", {{"context", "normal"}, {"reducedMotion", false}}).error(),
            "assistant window only");
  // The window main is refused for this command even with a good argument, as shown above, so
  // getting the argument error here proves which check runs first.
  for (Json bad : {Json(1.5), Json(-1)}) {
    auto r = call("main", "abort_pending_meeting", {{"startGeneration", bad}});
    EXPECT_EQ(r.error().rfind("invalid args `startGeneration` for command `abort_pending_meeting`: ", 0), 0u) << r.error();
  }
}

// With no shortcut runtime managed, a call that got past its checks would answer
// shortcut_runtime_unavailable. Any other error therefore shows that the call stopped earlier.
TEST_F(DispatchTest, ShortcutArgumentsAreReadBeforeAnythingIsSent) {
  EXPECT_EQ(call("main", "set_shortcut_context", {{"context", "typing"}, {"reducedMotion", false}}).error(),
            "invalid args `context` for command `set_shortcut_context`: unknown variant `typing`, expected one of `normal`, `editing`, "
            "`modal`, `capture`");
  EXPECT_EQ(call("meeting-prompt", "set_shortcut_context", {{"context", "typing"}, {"reducedMotion", false}}).error().rfind("invalid args", 0), 0u)
      << "the argument error comes before the window rule";
  // Errors inside the settings object name the binding as well as the argument, so a caller can
  // tell which of many shortcuts is malformed.
  auto table = call("home", "set_global_shortcuts", {{"settings", {{"quick_help", Json::object()}}}, {"expectedRevision", 1}});
  EXPECT_EQ(table.error(), "invalid args `settings` for command `set_global_shortcuts`: missing field `accelerator` in binding `quick_help`");
  EXPECT_EQ(call("main", "set_global_shortcuts", {{"settings", Json::object()}, {"expectedRevision", 1}}).error(), "home window only");
  // The revision is required: without it a stale editor would overwrite a newer table.
  EXPECT_EQ(call("home", "set_global_shortcuts", {{"settings", Json::object()}}).error(),
            "invalid args `expectedRevision` for command `set_global_shortcuts`: command set_global_shortcuts missing required key "
            "expectedRevision");
  // An explicit null is not taken for a missing key: it gets the wrong-type message, and the call
  // is refused all the same.
  EXPECT_EQ(call("home", "set_global_shortcuts", {{"settings", Json::object()}, {"expectedRevision", nullptr}}).error(),
            "invalid args `expectedRevision` for command `set_global_shortcuts`: invalid type: null, expected u64");
  EXPECT_EQ(call("home", "set_overlay_shortcut_cancel_enabled", {{"enabled", true}}).error(), "overlay window only");
}

TEST_F(DispatchTest, WithoutTheShortcutWorkerCommandsFailAndASyncOnlyLogs) {
  // The recorder is shared between tests, so it is cleared to keep earlier warnings out of the
  // count at the end.
  auto& recorder = testing::LogRecorder::installed();
  recorder.clear();
  // Not managed, then managed without a worker's sender.
  for (bool managed : {false, true}) {
    if (managed) test_.app->manage(std::make_shared<records::ShortcutRuntime>());
    // Each call comes from a window its rule admits and carries valid arguments, so the missing
    // runtime is the first thing that can fail. Both passes must give the same error.
    EXPECT_EQ(call("main", "get_global_shortcuts").error(), "shortcut_runtime_unavailable");
    EXPECT_EQ(call("home", "set_global_shortcuts", {{"settings", Json::object()}, {"expectedRevision", 1}}).error(),
              "shortcut_runtime_unavailable");
    EXPECT_EQ(call("home", "set_shortcut_context", {{"context", "normal"}, {"reducedMotion", true}}).error(), "shortcut_runtime_unavailable");
    EXPECT_EQ(call("main", "set_overlay_shortcut_cancel_enabled", {{"enabled", true}}).error(), "shortcut_runtime_unavailable");
  }
  // This request returns nothing to its caller, so a failed enqueue can be seen only in the log.
  // By now the runtime is managed but has no sender.
  records::request_shortcut_sync(*test_.app);
  EXPECT_EQ(recorder.count_containing(log::Level::Warn, "shortcut sync enqueue failed"), 1u);
}

// A command carries the means to answer it, so when the worker destroys it unanswered the caller
// must get an error at once and not wait for a reply that cannot come.
TEST_F(DispatchTest, ACommandTheWorkerDropsIsUnavailable) {
  auto runtime = std::make_shared<records::ShortcutRuntime>();
  test_.app->manage(runtime);
  auto [sender, receiver] = make_unbounded_channel<records::ShortcutCommand>();
  runtime->sender = std::move(sender);
  // A worker that takes each command and drops it unanswered.
  std::thread dropper([r = std::move(receiver)]() mutable {
    // Each command is destroyed at the end of its round. The loop ends when recv yields nothing,
    // which happens once the sender is gone and the channel is empty.
    while (auto command = r.recv()) {
    }
  });
  EXPECT_EQ(call("main", "get_global_shortcuts").error(), "shortcut_runtime_unavailable");
  {
    // Dropping the sender closes the channel and has to come before the join, or the thread would
    // wait in recv forever. The runtime's mutex guards the sender, so it is held for the reset.
    std::lock_guard lock(runtime->mutex);
    runtime->sender.reset();
  }
  dropper.join();
}

// The other arguments are filled in so that onEvent is the one at fault: a bare id without the
// channel prefix is refused before any streaming starts.
TEST_F(DispatchTest, ChannelArgumentsNeedTheChannelReference) {
  Json payload = {{"button", "help"}, {"transcript", ""}, {"userMode", "x"}, {"clientRequestId", "r"}, {"onEvent", "42"}};
  EXPECT_EQ(call("main", "coach_stream", payload).error(), "invalid channel value `42`, expected a string in the `__CHANNEL__:ID` format");
}

TEST_F(DispatchTest, SimpleQueriesAnswer) {
  EXPECT_EQ(*call("center-guide", "get_app_version", Json::object(), true), Json("0.1.620"))
      << "a byte payload to a command that reads no key is answered";
  auto status = call("main", "get_status");
  ASSERT_TRUE(status.ok()) << status.error();
  // Comparing the dumped text also fixes the order of the keys and requires the empty fields to be
  // present as null, which a comparison of parsed values would not fully show.
  EXPECT_EQ(status->dump(), R"({"running":false,"mic_ok":false,"loopback_ok":false,"error":null,"issue_code":null})");
  EXPECT_EQ(*call("home", "get_session_id"), Json("42-0000002a"));
}

// Builds its own app instead of using the fixture, because the fixture manages the state whose
// absence is tested here. The argument is valid and the command has no window rule, so the state
// lookup is what fails.
TEST(DispatchWithoutStates, MissingStateIsNamed) {
  TempDir dir;
  auto test = testing::make_test_app(dir.path(), {});
  RunningApp running(test.app);
  std::promise<Result<Json>> answer;
  auto future = answer.get_future();
  invoke_handler(*test.app, shell::InvokeRequest{"main", "set_mic_muted", Json{{"muted", true}}},
                 [&](Result<Json> r) { answer.set_value(std::move(r)); });
  ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(future.get().error(),
            "state not managed for field `state` on command `set_mic_muted`. You must call `.manage()` before using this command");
}

}  // namespace
}  // namespace briva::commands

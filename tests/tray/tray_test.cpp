// The tray as the user meets it: the menu and its meeting item, the labels
// in the stored language, the menu and icon handlers, and the recording
// indicator in the tray icon, its tooltip and the windows' brand icons.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <mutex>

#include "meeting/meeting_prompt.hpp"
#include "settings/log_capture.hpp"
#include "settings/quick_settings_file.hpp"
#include "settings/ui_locale.hpp"
#include "tray/brand_icons.hpp"
#include "tray/tray.hpp"
#include "tray/tray_exit.hpp"
#include "update/update_gate.hpp"
#include "windows/app_commands.hpp"
#include "windows/home_window.hpp"
#include "windows/window_test_fixture.hpp"

namespace briva::tray {
namespace {

using ::briva::testing::count_logged;
using ::briva::testing::wait_until;

// A separator becomes "-" whatever its id, so one comparison checks which items are present, their
// order and where the separator sits.
std::vector<std::string> ids_of(const std::vector<shell::TrayMenuItem>& items) {
  std::vector<std::string> ids;
  for (const auto& item : items) ids.push_back(item.separator ? "-" : item.id);
  return ids;
}
// A separator keeps its own text here, so the expected lists carry "" in the fourth place.
std::vector<std::string> texts_of(const std::vector<shell::TrayMenuItem>& items) {
  std::vector<std::string> texts;
  for (const auto& item : items) texts.push_back(item.text);
  return texts;
}

// The two menus differ only in their second entry, so a change between them is a swap at index 1.
// Tests also read that index directly.
const std::vector<std::string> kWithStart = {"tray_open", "tray_start_meeting", "tray_settings", "-", "tray_quit"};
const std::vector<std::string> kWithReturn = {"tray_open", "tray_return_meeting", "tray_settings", "-", "tray_quit"};

class TrayTest : public windows::testing::WindowDesk {
 protected:
  // The captured log lines are shared by the whole test program, so they are cleared here to let
  // the exact counts in a test start from zero.
  void SetUp() override { ::briva::testing::clear_logged_lines(); }

  // A running app with everything the tray touches, and the tray built as
  // the setup step builds it (on the main thread).
  void start_with_tray(bool build = true) {
    start(/*stealth=*/false);
    app().manage(std::make_shared<records::TrayHomeActions>());
    prompt_ = std::make_shared<records::MeetingPromptState>(true);
    app().manage(prompt_);
    // Counts observer calls per event name and ignores the other arguments. The lock is needed
    // because an emit may come from another thread than the one running the test.
    app().observe_emits([this](const std::string&, const std::string& event, const shell::Json&) {
      std::lock_guard lock(emits_mutex_);
      ++emits_[event];
    });
    // With build=false the app has all its state but no tray, which is the situation the no-tray
    // test needs.
    if (build) on_main([&] { build_tray(app(), false); });
  }

  // Looked up by id on each call and null while no tray exists, so a test can also use it to check
  // that none was built.
  std::shared_ptr<shell::TrayIcon> tray() { return app().tray("briva-tray"); }
  std::shared_ptr<TrayMenuHandles> handles() { return app().try_state<TrayMenuHandles>(); }
  std::vector<std::string> menu_ids() { return ids_of(tray()->menu()); }
  // Tests read the menu straight after this call, so it relies on on_main coming back only once
  // the update has run.
  void update_menu() {
    on_main([&] { update_tray_menu(app()); });
  }
  int emitted(const std::string& event) {
    std::lock_guard lock(emits_mutex_);
    // An event that was never emitted gets a zero entry here, so asking for it is not an error.
    return emits_[event];
  }
  // A menu click as the shell delivers it, then everything it queued.
  void click(const std::string& item_id) {
    // A failed ASSERT leaves only this helper, not the calling test, so the checks after click()
    // still run.
    ASSERT_TRUE(tray()->menu_event(item_id)) << item_id;
    // The empty task queues behind whatever the click posted to the main thread. The worker is
    // drained second because those main-thread tasks may hand it work; the other way round, that
    // work could be missed.
    on_main([] {});
    drain_worker();
  }
  void write_settings_text(const std::string& text) {
    auto path = settings::quick_settings_path(app());
    ASSERT_TRUE(path.ok()) << path.error();
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the next read of the settings.
    std::ofstream(*path) << text;
  }
  void store_locale(const std::string& locale) {
    // Starts from the defaults and replaces the whole record, so other stored settings do not
    // survive. Storing alone does not relabel the tray; an update or apply_ui_locale has to
    // follow.
    auto record = settings::default_quick_settings();
    record.ui_locale = locale;
    auto written = settings::persist_quick_settings(app(), record);
    ASSERT_TRUE(written.ok()) << written.error();
  }

  // The same object the app manages, so a flag set here is what the handlers see, and what they
  // change can be read back here.
  std::shared_ptr<records::MeetingPromptState> prompt_;
  std::mutex emits_mutex_;
  std::map<std::string, int> emits_;
};

TEST_F(TrayTest, StartsWithOpenStartSettingsSeparatorExitAndOpensTheMenuOnlyOnARightClick) {
  start_with_tray();
  ASSERT_NE(tray(), nullptr);
  EXPECT_EQ(menu_ids(), kWithStart);
  EXPECT_EQ(texts_of(tray()->menu()), (std::vector<std::string>{"Open", "Start meeting", "Settings", "", "Exit"}));
  ASSERT_NE(handles(), nullptr);
  EXPECT_EQ(handles()->return_to_meeting->text(), "Return to meeting") << "built, though not in the menu";
  EXPECT_TRUE(tray()->visible());
  EXPECT_EQ(tray()->tooltip(), "Brivaneth");
  ASSERT_TRUE(tray()->icon().has_value());
  EXPECT_EQ(tray()->icon()->name, "tray-black");
  EXPECT_EQ(tray()->icon()->width, 32u);

  tray()->icon_event(shell::TrayClick::Right);
  on_main([] {});
  // Both queues are emptied before checking that home is absent; otherwise the check could pass
  // merely because the window had not been created yet.
  drain_worker();
  EXPECT_EQ(tray()->menu_opens(), 1u);
  EXPECT_EQ(window("home"), nullptr) << "a right click only opens the menu";

  tray()->icon_event(shell::TrayClick::Left);
  on_main([] {});
  drain_worker();
  // menu_opens() is a running total, so an unchanged 1 means the left click added nothing.
  EXPECT_EQ(tray()->menu_opens(), 1u) << "no menu on a left click";
  ASSERT_NE(window("home"), nullptr);
  EXPECT_TRUE(window("home")->is_visible());

  // Other icon events show nothing.
  ASSERT_TRUE(window("home")->hide().ok());
  // Home was hidden just before, so if one of these three events showed it, the final check would
  // find it visible. They are flushed together because none may have an effect.
  tray()->icon_event(shell::TrayClick::Double);
  tray()->icon_event(shell::TrayIconEvent{shell::TrayIconEvent::Kind::Click, shell::MouseButton::Middle, shell::ButtonState::Up});
  tray()->icon_event(shell::TrayIconEvent{shell::TrayIconEvent::Kind::Enter});
  on_main([] {});
  drain_worker();
  EXPECT_FALSE(window("home")->is_visible());
}

TEST_F(TrayTest, MeetingItemFollowsTheMeetingAsTheNextUpdateFindsIt) {
  start_with_tray();
  struct Case {
    const char* name;
    bool pending_start;
    bool bound;
    bool running;
    bool revealed;
    // A reference to one of the two namespace-level lists, which outlive the table, so nothing is
    // copied.
    const std::vector<std::string>& menu;
  };
  // The rows spell out the rule: a pending start always gives the start item; otherwise a bound
  // meeting counts once it is revealed, running or not; with no bound meeting, running capture
  // decides. The rows share one tray, so the order matters: the menu goes start, return, start,
  // start, return, start, return, start, covering swaps both ways and one update with nothing to
  // swap.
  const Case cases[] = {
      {"idle", false, false, false, false, kWithStart},
      {"capture without a meeting", false, false, true, false, kWithReturn},
      {"pending start while capture runs", true, false, true, false, kWithStart},
      {"bound, overlay not yet revealed", false, true, true, false, kWithStart},
      {"bound and revealed", false, true, true, true, kWithReturn},
      {"pending start beside a revealed meeting", true, true, true, true, kWithStart},
      {"bound and revealed, capture stopped", false, true, false, true, kWithReturn},
      {"finished", false, false, false, false, kWithStart},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The inner braces release the state lock before the calls below, which look at the same
      // state.
      auto inner = state().lock();
      inner->pending_start = c.pending_start;
      inner->start_generation = c.pending_start ? 7 : 0;
      inner->current_meeting_id = c.bound ? std::optional<std::string>("0b6f2d1e-3c4a-4b5d-8e9f-a0b1c2d3e4f5") : std::nullopt;
      inner->capture_status.running = c.running;
      inner->meeting_revealed = c.revealed;
    }
    EXPECT_EQ(tray_meeting_active(app()), c.menu == kWithReturn);
    update_menu();
    EXPECT_EQ(menu_ids(), c.menu);
  }
  EXPECT_EQ(count_logged("tray: meeting item update failed"), 0u);
}

TEST_F(TrayTest, QueuedUpdateRunsOnTheMainThread) {
  start_with_tray();
  // The lock is a temporary that ends with this statement, so it is no longer held when the update
  // is queued and runs on the main thread.
  state().lock()->capture_status.running = true;
  queue_tray_menu_update(app());  // from the test thread
  // Queueing does not wait for the update, so the menu is polled until the swap shows up.
  ASSERT_TRUE(wait_until([&] { return menu_ids() == kWithReturn; }));
}

TEST_F(TrayTest, LanguageChangeRelabelsAllFiveItemsAndUnreadableSettingsMeanEnglish) {
  start_with_tray();
  store_locale("de");
  update_menu();
  EXPECT_EQ(texts_of(tray()->menu()), (std::vector<std::string>{"Öffnen", "Meeting starten", "Einstellungen", "", "Beenden"}));
  EXPECT_EQ(handles()->return_to_meeting->text(), "Zurück zum Meeting") << "the hidden item too";

  // A later swap shows the hidden item in the language set before.
  state().lock()->capture_status.running = true;
  update_menu();
  EXPECT_EQ(tray()->menu()[1].text, "Zurück zum Meeting");

  // Text that is not valid JSON makes the language fall back to English. The fallback has to reach
  // the item outside the menu as well, which by now is the start item.
  write_settings_text("{ not json");
  update_menu();
  EXPECT_EQ(texts_of(tray()->menu()), (std::vector<std::string>{"Open", "Return to meeting", "Settings", "", "Exit"}));
  EXPECT_EQ(handles()->start->text(), "Start meeting");
}

TEST_F(TrayTest, FailedSwapLeavesTheMenuAsItWas) {
  start_with_tray();
  state().lock()->capture_status.running = true;
  auto menu = handles()->menu;
  const std::pair<shell::MenuOp, const char*> faults[] = {
      {shell::MenuOp::Items, "items unreadable"}, {shell::MenuOp::Insert, "insert refused"}, {shell::MenuOp::Remove, "remove refused"}};
  // Each round begins with the start item in place because the round before failed, so each fault
  // meets a real swap. Whichever step fails, the update logs one line and the menu ends as it
  // began.
  for (const auto& [op, error] : faults) {
    SCOPED_TRACE(error);
    ::briva::testing::clear_logged_lines();
    menu->inject_fault(op, error);
    update_menu();
    EXPECT_EQ(menu_ids(), kWithStart) << "a failed removal takes the inserted item out again";
    EXPECT_EQ(count_logged("tray: meeting item update failed"), 1u);
  }
  // No fault is left and the state has not changed, so the same update now succeeds: an earlier
  // failure does not block a later try.
  update_menu();
  EXPECT_EQ(menu_ids(), kWithReturn);

  // Wanted item already in place: only the labels change, nothing is swapped.
  menu->inject_fault(shell::MenuOp::Insert, "insert refused");
  ::briva::testing::clear_logged_lines();
  update_menu();
  EXPECT_EQ(menu_ids(), kWithReturn);
  EXPECT_EQ(count_logged("tray: meeting item update failed"), 0u);
  // The update above never reached an insert, so its fault is still pending and is cleared here.
  menu->inject_fault(shell::MenuOp::Insert, "", 0);
}

TEST_F(TrayTest, OneLabelThatCannotBeSetLeavesTheOthersDone) {
  start_with_tray();
  store_locale("de");
  handles()->settings->fail_set_text("label refused");
  update_menu();
  EXPECT_EQ(count_logged("tray: menu label update failed"), 1u);
  // Settings keeps its English text, while the item after it is still translated, so a refused
  // label does not end the pass.
  EXPECT_EQ(texts_of(tray()->menu()), (std::vector<std::string>{"Öffnen", "Meeting starten", "Settings", "", "Beenden"}));
}

TEST_F(TrayTest, TwoStartClicksAskTheHomeWindowOnceAndTakeTheShownPromptDown) {
  start_with_tray();
  // Signed in, home ready and, by default, not busy: a start goes through only when all three
  // hold. The shown flag gives the click a prompt to take down.
  prompt_->authenticated = true;
  prompt_->available = true;
  prompt_->shown = true;
  const auto generation = prompt_->generation.load();

  click("tray_start_meeting");
  // The request from the first click has not been taken yet, so this click emits nothing. It also
  // finds the prompt already down, so the generation rises by one in total, not two.
  click("tray_start_meeting");
  EXPECT_EQ(emitted("meeting-start-requested"), 1);
  EXPECT_TRUE(prompt_->start_requested.load()) << "kept until the home window takes it";
  EXPECT_FALSE(prompt_->shown.load());
  EXPECT_EQ(prompt_->generation.load(), generation + 1) << "one prompt taken down once";
  ASSERT_NE(window("home"), nullptr);
  EXPECT_TRUE(window("home")->is_visible());
}

TEST_F(TrayTest, StartWhenNoMeetingCanStartOnlyShowsTheHomeWindow) {
  struct Case {
    const char* name;
    bool authenticated;
    bool available;
    bool busy;
  };
  // Each row breaks exactly one of the three conditions for a start, so each is shown to be enough
  // on its own to refuse it.
  const Case cases[] = {{"signed out", false, true, false}, {"home not ready", true, false, false}, {"meeting busy", true, true, true}};
  start_with_tray();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    prompt_->authenticated = c.authenticated;
    prompt_->available = c.available;
    prompt_->shown = true;
    state().lock()->capture_busy = c.busy;
    // Home does not exist in the first round and is visible from the earlier click in later ones.
    // Hiding it makes the visibility check below speak for this round's click.
    if (auto home = window("home")) {
      ASSERT_TRUE(home->hide().ok());
    }
    click("tray_start_meeting");
    EXPECT_EQ(emitted("meeting-start-requested"), 0);
    EXPECT_FALSE(prompt_->start_requested.load());
    EXPECT_TRUE(prompt_->shown.load()) << "the prompt stays";
    ASSERT_NE(window("home"), nullptr);
    EXPECT_TRUE(window("home")->is_visible());
  }
}

TEST_F(TrayTest, SettingsWhileSignedOutIsKeptForAfterTheSignIn) {
  start_with_tray();
  click("tray_settings");
  EXPECT_EQ(emitted("tray-home-actions"), 1);
  ASSERT_NE(window("home"), nullptr);
  EXPECT_TRUE(window("home")->is_visible());

  records::CommandContext ctx{test_.app, "home", "take_pending_tray_home_actions"};
  // Asking while signed out must report false without using the action up. The second call, signed
  // in, then still finds it, so the order of the two calls is the point of the test.
  auto signed_out = windows::take_pending_tray_home_actions(ctx, false);
  ASSERT_TRUE(signed_out.ok());
  // Compared as text, so the order of the keys and the spacing count too.
  EXPECT_EQ(signed_out->dump(), R"({"open_settings":false,"exit_blocked":false})");
  auto signed_in = windows::take_pending_tray_home_actions(ctx, true);
  ASSERT_TRUE(signed_in.ok());
  EXPECT_EQ(signed_in->dump(), R"({"open_settings":true,"exit_blocked":false})");
}

TEST_F(TrayTest, ReturnRevealsTheOverlayOrShowsHomeWhenThereIsNothingToReturnTo) {
  start_with_tray();
  // Nothing returnable: the hidden item cannot be clicked; the handler shows home.
  EXPECT_FALSE(tray()->menu_event("tray_return_meeting"));
  // Called directly because the item is not in the menu, and a click on it is refused before it
  // reaches the handler.
  on_main([&] { handle_tray_menu_event(app(), "tray_return_meeting"); });
  drain_worker();
  ASSERT_NE(window("home"), nullptr);
  EXPECT_TRUE(window("home")->is_visible());
  EXPECT_FALSE(window("main")->is_visible());

  {
    auto inner = state().lock();
    inner->current_meeting_id = "0b6f2d1e-3c4a-4b5d-8e9f-a0b1c2d3e4f5";
    inner->capture_status.running = true;
    inner->meeting_revealed = true;
  }
  // The return item has to be swapped in first; without this update the click would fail as it did
  // above.
  update_menu();
  click("tray_return_meeting");
  ASSERT_TRUE(wait_until([&] { return window("main")->is_visible(); }));
  ASSERT_TRUE(wait_until([&] { return !window("home")->is_visible(); })) << "the meeting reveal hides home";

  // Without the overlay the home window stands in.
  ASSERT_TRUE(window("main")->close().ok());
  click("tray_return_meeting");
  // Home was hidden by the reveal, so seeing it again shows the fallback worked. The worker is
  // drained on each try because closing the overlay and handling the click may queue work at
  // different moments.
  ASSERT_TRUE(wait_until([&] {
    drain_worker();
    return window("home")->is_visible();
  }));
}

TEST_F(TrayTest, RecordingIndicatorPicksTheIconsAndTooltipForThemeAndRecording) {
  start_with_tray();
  // Makes sure the home window exists, since the loop reads the icons of both windows and a
  // missing one would be a null pointer.
  on_worker(windows::ensure_home_window);
  struct Case {
    bool dark;
    bool recording;
    const char* tray_icon;
    const char* window_icon;
    const char* tooltip;
  };
  // The theme picks black or white for tray and windows alike, while recording changes only the
  // tray: its icon gets the dot and its tooltip the longer text.
  const Case cases[] = {
      {false, false, "tray-black", "window-black", "Brivaneth"},
      {false, true, "tray-black-dot", "window-black", "Brivaneth — recording in progress"},
      {true, false, "tray-white", "window-white", "Brivaneth"},
      {true, true, "tray-white-dot", "window-white", "Brivaneth — recording in progress"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tray_icon);
    set_recording_indicator(app(), c.dark, c.recording);  // from a thread that is not the main one
    ASSERT_TRUE(tray()->icon().has_value());
    EXPECT_EQ(tray()->icon()->name, c.tray_icon);
    EXPECT_EQ(tray()->tooltip(), c.tooltip);
    for (const char* label : {"main", "home"}) {
      EXPECT_EQ(window(label)->snapshot().icon, c.window_icon) << label;
    }
  }
  store_locale("de");
  set_recording_indicator(app(), false, true);
  EXPECT_EQ(tray()->tooltip(), "Brivaneth – Aufnahme läuft");
}

TEST_F(TrayTest, LanguageChangeRepaintsTheWholeRecordingIndicator) {
  start_with_tray();
  on_worker(windows::ensure_home_window);
  // Only home is set to dark, and nothing here calls set_recording_indicator. The white dotted
  // icon therefore shows that apply_ui_locale works out theme and recording itself and passes on
  // more than the new tooltip.
  ASSERT_TRUE(window("home")->set_theme(shell::Theme::Dark).ok());
  state().lock()->capture_status.running = true;
  store_locale("de");
  settings::apply_ui_locale(app());
  ASSERT_TRUE(tray()->icon().has_value());
  EXPECT_EQ(tray()->icon()->name, "tray-white-dot");
  EXPECT_EQ(tray()->tooltip(), "Brivaneth – Aufnahme läuft");
  for (const char* label : {"main", "home"}) EXPECT_EQ(window(label)->snapshot().icon, "window-white") << label;
}

TEST_F(TrayTest, RecordingIndicatorFailuresAreLoggedAndTheRestIsStillDone) {
  start_with_tray();
  on_worker(windows::ensure_home_window);
  // The fault sits on one of the two windows and on the tray icon, so the call has to get past two
  // failures to reach the other window and the tooltip.
  window("main")->inject_fault(shell::WindowOp::SetIcon, "icon refused");
  tray()->inject_fault(shell::TrayOp::SetIcon, "tray icon refused");
  set_recording_indicator(app(), true, true);
  EXPECT_EQ(count_logged("window: set brand icon failed"), 1u);
  EXPECT_EQ(window("home")->snapshot().icon, "window-white") << "the other window is still done";
  EXPECT_EQ(count_logged("tray: set_icon failed"), 1u);
  EXPECT_EQ(tray()->tooltip(), "Brivaneth — recording in progress") << "the tooltip is still set";

  tray()->inject_fault(shell::TrayOp::SetTooltip, "tooltip refused");
  set_recording_indicator(app(), false, false);
  EXPECT_EQ(count_logged("tray: set_tooltip failed"), 1u);
  // The tooltip was refused this time, yet the icon changed. It also shows that the earlier icon
  // fault applied to one call only.
  EXPECT_EQ(tray()->icon()->name, "tray-black");
}

TEST_F(TrayTest, WithoutATrayEveryTrayOperationIsASilentNoOp) {
  start_with_tray(/*build=*/false);
  // Running capture gives the menu update and the indicator something to change, so doing nothing
  // is down to the absent tray and not to an idle state.
  state().lock()->capture_status.running = true;
  on_main([&] {
    update_tray_menu(app());
    handle_tray_menu_event(app(), "tray_open");
  });
  queue_tray_menu_update(app());
  set_recording_indicator(app(), true, true);
  on_main([] {});
  drain_worker();
  EXPECT_EQ(tray(), nullptr);
  for (const char* line : {"tray: set_icon failed", "tray: set_tooltip failed", "tray: meeting item update failed",
                           "tray: menu label update failed", "tray: menu update could not be queued"})
    EXPECT_EQ(count_logged(line), 0u) << line;
  EXPECT_EQ(window("main")->snapshot().icon, "window-white") << "window icons do not need the tray";
  ASSERT_NE(window("home"), nullptr) << "Open still shows the home window";
}

TEST(BrandIcons, EachVariantIsTheMarkInItsColourWithTheDotWhereItBelongs) {
  struct Rgba {
    std::uint8_t r, g, b, a;
    bool operator==(const Rgba&) const = default;
  };
  auto pixel = [](const shell::Image& image, std::uint32_t x, std::uint32_t y) {
    // Pixels are stored row by row with four bytes each: in a 32 wide image (16, 4) starts at byte
    // (4 * 32 + 16) * 4 = 576. There is no bounds check, so the caller must know the image size.
    const auto* p = &image.rgba[(std::size_t{y} * image.width + x) * 4];
    return Rgba{p[0], p[1], p[2], p[3]};
  };
  const Rgba black{0x11, 0x11, 0x11, 255}, white{255, 255, 255, 255}, red{0xE5, 0x39, 0x35, 255};
  struct Case {
    bool dark;
    bool recording;
    Rgba mark;
    // Empty means no dot is expected. Where there is one, its ring has the opposite colour of the
    // mark, so it stands out from it.
    std::optional<Rgba> ring;
  };
  const Case cases[] = {{false, false, black, std::nullopt}, {false, true, black, white}, {true, false, white, std::nullopt}, {true, true, white, black}};
  for (const auto& c : cases) {
    const auto name = tray_icon_name(c.dark, c.recording);
    SCOPED_TRACE(name);
    auto image = load_icon(name);
    ASSERT_TRUE(image.ok()) << image.error();
    // These must be ASSERTs: with a smaller image the pixel reads below would run past the buffer.
    ASSERT_EQ(image->width, 32u);
    ASSERT_EQ(image->height, 32u);
    EXPECT_EQ(pixel(*image, 16, 4), c.mark) << "the top of the bubble";
    // Only alpha is compared, because the colour bytes of a fully transparent pixel do not show.
    EXPECT_EQ(pixel(*image, 0, 0).a, 0) << "transparent around the mark";
    if (c.ring) {
      EXPECT_EQ(pixel(*image, 24, 24), red) << "the dot in the lower right corner";
      EXPECT_EQ(pixel(*image, 31, 24), *c.ring) << "its ring";
    } else {
      EXPECT_NE(pixel(*image, 24, 24), red);
    }
  }
  for (bool dark : {false, true}) {
    auto image = load_icon(window_icon_name(dark));
    ASSERT_TRUE(image.ok()) << image.error();
    EXPECT_EQ(image->width, 256u);
    // The same spot as (16, 4) in the tray icon, scaled by 256 / 32 = 8. Window icons come only by
    // theme and have no recording variant.
    EXPECT_EQ(pixel(*image, 128, 32), dark ? white : black);
  }
  EXPECT_FALSE(decode_png("not a png", "x").ok());
  EXPECT_FALSE(load_icon("tray-green").ok());
}

TEST(TrayQuit, ExitEndsTheLoopAndHidesTheTray) {
  ::briva::testing::TempDir dir;
  // Atomic because the loop's callback sets it while the test thread polls it. It is declared
  // before the running app, so it outlives the callback that refers to it.
  std::atomic<bool> exited{false};
  auto test = ::briva::testing::make_test_app(dir.path(), {});
  // What the setup step manages for an exit; the exit watchdog must not end the test program.
  test.app->manage(std::make_shared<records::AppState>());
  test.app->manage(std::make_shared<update::UpdateGate>());
  auto exit_hooks = std::make_shared<TrayExitHooks>();
  // Replaces the call that would end the process with one that does nothing. The hooks are managed
  // before the app starts running, so they are in place when Exit is handled.
  exit_hooks->end_process = [](int) {};
  test.app->manage(exit_hooks);
  ::briva::testing::RunningApp running(test.app, [&](shell::App&, const shell::RunEvent& event) {
    if (event.kind == shell::RunEventKind::Exit) exited = true;
  });
  // Created under the id the tray code looks up, but without a menu, so the handler is called
  // directly. The pointer is kept so that visibility can still be read after the exit.
  auto icon = test.app->create_tray("briva-tray");
  running.on_main([&] { handle_tray_menu_event(*test.app, "tray_quit"); });
  // The exit runs asynchronously, so the hidden icon is checked only after the loop has reported
  // its end.
  ASSERT_TRUE(wait_until([&] { return exited.load(); }));
  EXPECT_FALSE(icon->visible());
  EXPECT_EQ(running.stop(), 0);
}

}  // namespace
}  // namespace briva::tray

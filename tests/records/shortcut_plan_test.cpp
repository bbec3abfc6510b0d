// The shortcut table and plan the quick settings rely on (migration checks
// and the table's JSON form).
#include <gtest/gtest.h>

#include <functional>

#include "records/shortcut_plan.hpp"
#include "records/shortcut_settings.hpp"

namespace briva::records {
namespace {

using shell::Json;

TEST(ShortcutTableTest, Reading) {
  // A case with an error text must fail with it. Otherwise the table must read, and check looks at
  // the result, doing nothing unless the case supplies its own.
  struct Case {
    std::string name;
    Json input;
    std::string error;  // part of the error; empty: must read
    std::function<void(const records::GlobalShortcutSettings&)> check = [](const records::GlobalShortcutSettings&) {};
  };
  // The table may be an object or a positional array, and a binding may be an object or a
  // one-element array. The table has twelve actions, so thirteen positional bindings are one too
  // many.
  const std::vector<Case> cases = {
      {"empty object is the default table", Json::object(), "",
       [](const records::GlobalShortcutSettings& s) { EXPECT_EQ(s, records::default_global_shortcuts()); }},
      {"one action changes only itself", {{"quick_help", {{"accelerator", "CommandOrControl+Digit2"}}}}, "",
       [](const records::GlobalShortcutSettings& s) {
         // Starting from the defaults makes the comparison cover the other eleven actions too, not
         // just the changed one.
         auto expected = records::default_global_shortcuts();
         expected.quick_help.accelerator = "CommandOrControl+Digit2";
         EXPECT_EQ(s, expected);
       }},
      {"unknown keys ignored", {{"Quick_Help", 5}, {"quick_help", {{"accelerator", ""}, {"x", 1}}}}, "",
       [](const records::GlobalShortcutSettings& s) { EXPECT_EQ(s.quick_help.accelerator, "") << "texts are not checked here"; }},
      {"binding without accelerator", {{"quick_help", Json::object()}}, "missing field `accelerator`"},
      {"accelerator not a string", {{"quick_help", {{"accelerator", 1}}}}, "expected a string"},
      {"one-element array binding", {{"quick_help", {"Alt+KeyH"}}}, "",
       [](const records::GlobalShortcutSettings& s) { EXPECT_EQ(s.quick_help.accelerator, "Alt+KeyH"); }},
      {"two-element array binding", {{"quick_help", {"Alt+KeyH", "x"}}}, "invalid length 2"},
      {"positional table with trailing defaults", Json::array({{{"accelerator", "Alt+KeyT"}}}), "",
       [](const records::GlobalShortcutSettings& s) {
         EXPECT_EQ(s.toggle_overlay.accelerator, "Alt+KeyT");
         // Only the first position was given, and the last action of the table still has its
         // default.
         EXPECT_EQ(s.reset_window.accelerator, "CommandOrControl+Home");
       }},
      {"thirteen positional bindings", Json(std::vector<Json>(13, Json{{"accelerator", "Alt+KeyT"}})), "invalid length 13"},
      {"null", nullptr, "expected struct GlobalShortcutSettings"},
      {"text", "Alt+KeyT", "expected struct GlobalShortcutSettings"},
  };
  for (const auto& c : cases) {
    auto read = records::deserialize_global_shortcuts(c.input);
    if (c.error.empty()) {
      // Must stop the case here on failure, because check dereferences the result.
      ASSERT_TRUE(read.ok()) << c.name << ": " << read.error();
      c.check(*read);
    } else {
      ASSERT_FALSE(read.ok()) << c.name;
      EXPECT_NE(read.error().find(c.error), std::string::npos) << c.name << ": " << read.error();
    }
  }
}

TEST(ShortcutTableTest, AKeyGivenTwiceFails) {
  // These cases are raw text because a parsed Json object holds one value per key, so the repeated
  // key would be gone before the reader could see it.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"quick_help":{"accelerator":"Alt+KeyA"},"quick_help":{"accelerator":"Alt+KeyB"}})", "duplicate field `quick_help`"},
      {R"({"quick_help":{"accelerator":"Alt+KeyA","accelerator":"Alt+KeyB"}})", "duplicate field `accelerator`"},
      {R"([{"accelerator":"Alt+KeyA","accelerator":"Alt+KeyB"}])", "duplicate field `accelerator`"},
  };
  for (const auto& [text, error] : cases) {
    auto read = records::read_global_shortcuts_text(text);
    ASSERT_FALSE(read.ok()) << text;
    EXPECT_EQ(read.error(), error);
  }
  // Equal keys deeper inside a skipped value are not the table's.
  auto read = records::read_global_shortcuts_text(R"({"other":{"x":1,"x":2},"quick_help":{"accelerator":"Alt+KeyA","extra":{"y":1,"y":2}}})");
  // x repeats inside an unknown action and y inside an unknown field of a binding, and both are
  // skipped as a whole.
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->quick_help.accelerator, "Alt+KeyA");
}

TEST(ShortcutTableTest, JsonFormKeepsTableOrder) {
  const auto json = records::serialize_global_shortcuts(records::default_global_shortcuts());
  std::vector<std::string> keys;
  // Collects the keys in the order they are written, since comparing Json values alone may not
  // show a changed order.
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"toggle_overlay", "quick_help", "quick_say", "quick_questions", "quick_recap",
                                            "open_shortcuts", "cancel_response", "move_window", "resize_window",
                                            "accelerate_window", "change_monitor", "reset_window"}));
  EXPECT_EQ(json["accelerate_window"], Json({{"accelerator", "Shift"}}));
  // Reading the written form back must give an equal table, so writing and reading have to change
  // together.
  EXPECT_EQ(records::deserialize_global_shortcuts(json).value(), records::default_global_shortcuts());
}

TEST(ShortcutPlanTest, DefaultTableCompilesToThirtyOneEntries) {
  auto plan = records::compile_shortcut_plan(records::default_global_shortcuts());
  ASSERT_TRUE(plan.ok()) << plan.error();
  // Entries 0 to 25 come from the table itself and the five from 26 on are keypad twins, which
  // makes 31.
  ASSERT_EQ(plan->size(), 31u);
  EXPECT_TRUE((*plan)[0].toggle_overlay);
  EXPECT_EQ((*plan)[0].hotkey, (records::Hotkey{kControl, "Enter"}));
  // A direction family is given by its Up key and expanded to the other directions. Each direction
  // gives a plain entry followed by an accelerated one, which adds the accelerate modifier:
  // Control+ArrowLeft at 8 and Control+Shift+ArrowLeft at 9.
  EXPECT_EQ((*plan)[8].action, "move-left");
  EXPECT_FALSE((*plan)[8].accelerated);
  EXPECT_EQ((*plan)[9].hotkey, (records::Hotkey{kControl | kShift, "ArrowLeft"}));
  EXPECT_TRUE((*plan)[9].accelerated);
  std::vector<std::string> twins;
  // Twins come after all table entries, so a change that adds an ordinary entry shifts the start
  // at 26.
  for (std::size_t i = 26; i < plan->size(); ++i) twins.push_back((*plan)[i].hotkey.key);
  EXPECT_EQ(twins, (std::vector<std::string>{"Numpad1", "Numpad2", "Numpad3", "Numpad4", "NumpadDivide"}));
}

TEST(ShortcutPlanTest, AKeypadTwinIsSkippedWhereItsHotkeyIsTaken) {
  auto settings = records::default_global_shortcuts();
  // quick_help takes Numpad1 directly, while quick_say sits on Digit1, whose twin would be that
  // same Numpad1. The twin has to give way without an error.
  settings.quick_help.accelerator = "CommandOrControl+Numpad1";
  settings.quick_say.accelerator = "CommandOrControl+Digit1";
  auto plan = records::compile_shortcut_plan(settings);
  ASSERT_TRUE(plan.ok()) << plan.error();
  std::vector<std::string> on_keypad_one;
  std::vector<std::string> twins;
  for (const auto& entry : *plan) {
    if (entry.hotkey == records::Hotkey{kControl, "Numpad1"}) on_keypad_one.push_back(entry.action);
    if (entry.hotkey.key.starts_with("Numpad")) twins.push_back(entry.hotkey.key);
  }
  EXPECT_EQ(on_keypad_one, std::vector<std::string>{"help"}) << "the user's own binding, not the twin of Digit1";
  // Numpad1 is in this list only as the binding of quick_help. Numpad2 is missing because
  // quick_say has left Digit2 for Digit1, so nothing remains that would produce that twin.
  EXPECT_EQ(twins, (std::vector<std::string>{"Numpad1", "Numpad3", "Numpad4", "NumpadDivide"}));
}

TEST(ShortcutPlanTest, RulesInStepOrder) {
  // Each case edits a fresh default table, which compiles on its own, so the outcome comes from
  // the edit alone.
  struct Case {
    std::string name;
    std::function<void(records::GlobalShortcutSettings&)> change;
    std::string error;  // empty: compiles
  };
  // Several cases also fix the order of the checks. The 81-byte text (8 for "Control+" and 73
  // letters) names no known key either, yet it must give shortcut_invalid and not the
  // shortcut_modifier_required of other unreadable text, so the length is checked first.
  const std::vector<Case> cases = {
      {"quick action on the toggle's hotkey", [](auto& s) { s.quick_help.accelerator = "CommandOrControl+Enter"; }, "shortcut_duplicate"},
      {"keypad Enter is the main Enter",
       [](auto& s) {
         // NumpadEnter is folded into Enter when read, and CommandOrControl into Control, so two
         // different texts compile to the same hotkey and clash.
         s.toggle_overlay.accelerator = "CommandOrControl+NumpadEnter";
         s.quick_help.accelerator = "Control+Enter";
       },
       "shortcut_duplicate"},
      {"keypad digit taken, twin skipped",
       [](auto& s) {
         // Unlike keypad Enter, a keypad digit stays a hotkey of its own. It meets only the
         // generated twin of Digit1, which is dropped instead of reported as a duplicate.
         s.quick_help.accelerator = "CommandOrControl+Numpad1";
         s.quick_say.accelerator = "CommandOrControl+Digit1";
       },
       ""},
      {"move family must end in ArrowUp", [](auto& s) { s.move_window.accelerator = "CommandOrControl+ArrowLeft"; },
       "shortcut_direction_required"},
      {"page family must end in PageUp", [](auto& s) { s.change_monitor.accelerator = "CommandOrControl+PageDown"; },
       "shortcut_direction_required"},
      {"accelerate modifier in lower case", [](auto& s) { s.accelerate_window.accelerator = "shift"; },
       "shortcut_accelerator_modifier_invalid"},
      {"accelerate with a key", [](auto& s) { s.accelerate_window.accelerator = "Shift+A"; }, "shortcut_accelerator_modifier_invalid"},
      {"accelerate with spaces around", [](auto& s) { s.accelerate_window.accelerator = "  Shift "; }, ""},
      {"accelerate already in the resize family", [](auto& s) { s.accelerate_window.accelerator = "Alt"; },
       "shortcut_accelerator_conflict"},
      {"accelerate Control with Alt families",
       [](auto& s) {
         // Control may accelerate only once neither family uses it. Moving to Alt and Alt+Shift
         // also keeps the accelerated forms apart: Control+Alt+ArrowUp and
         // Control+Alt+Shift+ArrowUp.
         s.accelerate_window.accelerator = "CommandOrControl";
         s.move_window.accelerator = "Alt+ArrowUp";
         s.resize_window.accelerator = "Alt+Shift+ArrowUp";
       },
       ""},
      {"Shift alone is no modifier", [](auto& s) { s.reset_window.accelerator = "Shift+Home"; }, "shortcut_modifier_required"},
      {"bare Escape for cancel", [](auto& s) { s.cancel_response.accelerator = "Escape"; }, ""},
      {"Shift+Escape for cancel", [](auto& s) { s.cancel_response.accelerator = "Shift+Escape"; }, "shortcut_modifier_required"},
      {"bare Escape elsewhere",
       [](auto& s) {
         // Cancel moves to Control+Escape, so the only bare Escape in the table is the one on the
         // toggle, where it is not allowed.
         s.toggle_overlay.accelerator = "Escape";
         s.cancel_response.accelerator = "Control+Escape";
       },
       "shortcut_modifier_required"},
      {"unreadable text", [](auto& s) { s.quick_help.accelerator = "Control+Nope"; }, "shortcut_modifier_required"},
      {"empty accelerator", [](auto& s) { s.quick_help.accelerator = "  "; }, "shortcut_invalid"},
      {"81 bytes", [](auto& s) { s.quick_help.accelerator = "Control+" + std::string(73, 'A'); }, "shortcut_invalid"},
      {"tab between tokens", [](auto& s) { s.quick_help.accelerator = "Control+\tKeyH"; }, "shortcut_invalid"},
      {"white space at both ends", [](auto& s) { s.quick_help.accelerator = "\t Control+KeyH \t"; }, ""},
      {"short forms and any case", [](auto& s) { s.quick_help.accelerator = "ctrl+alt+h"; }, ""},
      {"the first failing step wins",
       [](auto& s) {
         // Digit1 already belongs to quick_help by default, so this table breaks two rules. The
         // duplicate is reported, which shows that it is checked before the accelerate modifier.
         s.quick_say.accelerator = "CommandOrControl+Digit1";
         s.accelerate_window.accelerator = "Nope";
       },
       "shortcut_duplicate"},
  };
  for (const auto& c : cases) {
    auto settings = records::default_global_shortcuts();
    c.change(settings);
    auto plan = records::compile_shortcut_plan(settings);
    if (c.error.empty()) {
      EXPECT_TRUE(plan.ok()) << c.name << ": " << plan.error();
    } else {
      ASSERT_FALSE(plan.ok()) << c.name;
      // The error is compared whole, because a failing plan reports a single code and not a list
      // of everything that is wrong.
      EXPECT_EQ(plan.error(), c.error) << c.name;
    }
  }
}

}  // namespace
}  // namespace briva::records

/*
 * Turns the shortcut settings into a flat list of hotkeys with their actions. Each accelerator
 * text is trimmed, checked and parsed, then claimed in one set of reservations shared by the whole
 * table, so a clash between any two bindings stops the compilation. Single bindings come first,
 * then the arrow families, then the monitor pair; keypad twins come last because they may only
 * take hotkeys that nothing else claimed.
 */
#include "records/shortcut_plan.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <utility>

#include "base/utf8_text.hpp"

namespace briva::records {

namespace {

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The characters of a text, or nullopt when it is not valid UTF-8.
std::optional<std::vector<std::pair<char32_t, std::size_t>>> characters(std::string_view text) {
  std::vector<std::pair<char32_t, std::size_t>> out;  // character, byte offset
  for (std::size_t pos = 0; pos < text.size();) {
    auto decoded = decode_utf8_at(text, pos);
    if (!decoded) return std::nullopt;
    out.emplace_back(decoded->first, pos);
    pos += decoded->second;
  }
  return out;
}

// Text that is not valid UTF-8 comes back untrimmed, which leaves the rejection to the caller.
// Text made only of white space gives an empty view.
std::string_view trim_white_space(std::string_view text) {
  auto chars = characters(text);
  if (!chars || chars->empty()) return chars ? std::string_view{} : text;
  std::size_t first = 0;
  while (first < chars->size() && is_unicode_white_space((*chars)[first].first)) ++first;
  if (first == chars->size()) return {};
  std::size_t last = chars->size() - 1;
  while (is_unicode_white_space((*chars)[last].first)) --last;
  const std::size_t begin = (*chars)[first].second;
  // The end is the offset of the character after the last one kept, so a last character of several
  // bytes is not cut.
  const std::size_t end = last + 1 < chars->size() ? (*chars)[last + 1].second : text.size();
  return text.substr(begin, end - begin);
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement that contains `from` is not
  // replaced again.
  for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
  return text;
}

// Takes exactly one modifier name; a combination such as "Control+Shift" matches none of them and
// is refused.
Result<std::uint8_t> read_accelerate_modifier(std::string_view text) {
  const auto trimmed = trim_white_space(text);
  if (trimmed == "Alt") return std::uint8_t{kAlt};
  if (trimmed == "Shift") return std::uint8_t{kShift};
  if (trimmed == "Control" || trimmed == "CommandOrControl") return std::uint8_t{kControl};
  if (trimmed == "Command") return std::uint8_t{kSuper};
  return err(std::string(kShortcutAcceleratorModifierInvalid));
}

// A family binding stands for its modifiers with every key of the family.
Result<Hotkey> read_family_binding(std::string_view text, std::string_view first_key) {
  auto hotkey = parse_shortcut_accelerator(text, false);
  if (!hotkey) return hotkey;
  // The written key only marks the family and must be its first key: "Alt+ArrowUp" stands for the
  // four arrows, while "Alt+ArrowLeft" is refused.
  if (hotkey->key != first_key) return err(std::string(kShortcutDirectionRequired));
  return hotkey;
}

class Reservations {
 public:
  // Two hotkeys clash only when modifiers and key both match, so Control+Digit1 and Alt+Digit1 can
  // coexist.
  Status reserve(const Hotkey& hotkey) {
    if (!used_.insert(hotkey).second) return err(std::string(kShortcutDuplicate));
    return {};
  }
  bool taken(const Hotkey& hotkey) const { return used_.count(hotkey) > 0; }

 private:
  std::set<Hotkey> used_;
};

}  // namespace

Result<Hotkey> parse_shortcut_accelerator(std::string_view text, bool allow_bare_escape) {
  const auto trimmed = trim_white_space(text);
  auto chars = characters(trimmed);
  // The limit of 80 counts bytes, not characters, and applies after trimming.
  if (trimmed.empty() || trimmed.size() > 80 || !chars) return err(std::string(kShortcutInvalid));
  for (const auto& [c, offset] : *chars)
    if (is_control(c)) return err(std::string(kShortcutInvalid));
  // The keypad Enter is bound as the main Enter key.
  const auto readable = replace_all(std::string(trimmed), "NumpadEnter", "Enter");
  auto hotkey = platform::read_accelerator(readable);
  if (!hotkey) return err(std::string(kShortcutModifierRequired));
  // Shift may accompany these modifiers but is not enough alone: Shift+Digit1 falls through to the
  // error.
  if ((hotkey->modifiers & (kAlt | kControl | kSuper)) != 0) return *hotkey;
  if (allow_bare_escape && hotkey->modifiers == 0 && hotkey->key == "Escape") return *hotkey;
  return err(std::string(kShortcutModifierRequired));
}

// Stops at the first broken rule, so the order of the steps decides which error a table with
// several faults reports. No partial plan is returned.
Result<ShortcutPlan> compile_shortcut_plan(const GlobalShortcutSettings& settings) {
  ShortcutPlan plan;
  Reservations used;
  const auto add_single = [&](const ShortcutBinding& binding, std::string_view action, bool toggle,
                              bool allow_bare_escape) -> Status {
    auto hotkey = parse_shortcut_accelerator(binding.accelerator, allow_bare_escape);
    if (!hotkey) return Error{hotkey.error()};
    if (auto reserved = used.reserve(*hotkey); !reserved) return reserved;
    plan.push_back({toggle, std::string(action), false, *hotkey});
    return {};
  };

  if (auto s = add_single(settings.toggle_overlay, "", true, false); !s) return Error{s.error()};
  const std::pair<const ShortcutBinding*, std::string_view> singles[] = {
      {&settings.quick_help, "help"},         {&settings.quick_say, "say"},
      {&settings.quick_questions, "ask"},     {&settings.quick_recap, "recap"},
      {&settings.open_shortcuts, "open-shortcuts"}, {&settings.reset_window, "reset"},
  };
  for (const auto& [binding, action] : singles)
    if (auto s = add_single(*binding, action, false, false); !s) return Error{s.error()};
  // The one binding that may be a bare Escape, without a modifier.
  if (auto s = add_single(settings.cancel_response, "cancel", false, true); !s) return Error{s.error()};

  auto accelerate = read_accelerate_modifier(settings.accelerate_window.accelerator);
  if (!accelerate) return Error{accelerate.error()};

  constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kArrows{{
      {"ArrowLeft", "left"}, {"ArrowRight", "right"}, {"ArrowUp", "up"}, {"ArrowDown", "down"}}};
  const std::pair<const ShortcutBinding*, std::string_view> families[] = {{&settings.move_window, "move"},
                                                                          {&settings.resize_window, "resize"}};
  for (const auto& [binding, family] : families) {
    auto base = read_family_binding(binding->accelerator, "ArrowUp");
    if (!base) return Error{base.error()};
    // If the base already held the accelerate modifier, adding it would change nothing and the
    // plain and accelerated hotkeys would be the same.
    if ((base->modifiers & *accelerate) != 0) return err(std::string(kShortcutAcceleratorConflict));
    std::vector<Hotkey> plain, accelerated;
    for (const auto& [key, direction] : kArrows) {
      plain.push_back(Hotkey{base->modifiers, std::string(key)});
      // With base Alt and accelerate modifier Shift, ArrowLeft yields Alt+ArrowLeft and
      // Alt+Shift+ArrowLeft. The four arrows thus give eight entries per family.
      accelerated.push_back(Hotkey{static_cast<std::uint8_t>(base->modifiers | *accelerate), std::string(key)});
    }
    // Both lists are reserved before any entry of the family is added. Move and resize with the
    // same base modifiers fail here as duplicates.
    for (const auto& hotkey : plain)
      if (auto s = used.reserve(hotkey); !s) return Error{s.error()};
    for (const auto& hotkey : accelerated)
      if (auto s = used.reserve(hotkey); !s) return Error{s.error()};
    for (std::size_t i = 0; i < kArrows.size(); ++i) {
      const auto name = std::string(family) + "-" + std::string(kArrows[i].second);
      plan.push_back({false, name, false, plain[i]});
      plan.push_back({false, name, true, accelerated[i]});
    }
  }

  auto monitor = read_family_binding(settings.change_monitor.accelerator, "PageUp");
  if (!monitor) return Error{monitor.error()};
  // The binding is written with PageUp, and PageDown joins it under the same modifiers.
  const Hotkey previous{monitor->modifiers, "PageUp"};
  const Hotkey next{monitor->modifiers, "PageDown"};
  if (auto s = used.reserve(previous); !s) return Error{s.error()};
  if (auto s = used.reserve(next); !s) return Error{s.error()};
  plan.push_back({false, "monitor-previous", false, previous});
  plan.push_back({false, "monitor-next", false, next});

  // Keypad twins of digits and the slash, where the twin is still free.
  const std::size_t before_twins = plan.size();
  for (std::size_t i = 0; i < before_twins; ++i) {
    const auto& key = plan[i].hotkey.key;
    std::string twin_key;
    // "Digit1" has six characters, and its part from index 5 is "1", which gives "Numpad1".
    if (key.size() == 6 && key.starts_with("Digit")) twin_key = "Numpad" + key.substr(5);
    if (key == "Slash") twin_key = "NumpadDivide";
    if (twin_key.empty()) continue;
    // A full copy keeps the action and flags, so the twin triggers the same thing as its original.
    // It also stays valid when push_back reallocates the plan.
    ShortcutPlanEntry twin = plan[i];
    twin.hotkey.key = twin_key;
    // A taken twin is skipped without an error. If one action uses Control+Digit1 and another
    // Control+Numpad1, the keypad key keeps its own action.
    if (used.taken(twin.hotkey)) continue;
    (void)used.reserve(twin.hotkey);
    plan.push_back(std::move(twin));
  }
  return plan;
}

}  // namespace briva::records

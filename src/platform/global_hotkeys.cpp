/*
 * Turns accelerator texts into hotkeys, and hotkeys into numeric ids and a fixed text form.
 * Reading and both id conversions share one key table, built on first use, which maps upper-cased
 * names and aliases to a place and each place to its code name. Reading stores the table's own
 * spelling, so "ctrl+a" and "Control+KeyA" give equal hotkeys. An id holds a key's place, so
 * inserting or moving table entries changes the ids of the keys behind them.
 */
#include "platform/global_hotkeys.hpp"

#include <cctype>
#include <map>
#include <vector>

namespace briva::platform {

namespace {

std::string upper(std::string_view text) {
  std::string out(text);
  // Where char is signed, a byte above 127 would reach toupper as a negative value, which is
  // undefined; the cast prevents that.
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim_ascii_spaces(std::string_view token) {
  while (!token.empty() && std::isspace(static_cast<unsigned char>(token.front()))) token.remove_prefix(1);
  while (!token.empty() && std::isspace(static_cast<unsigned char>(token.back()))) token.remove_suffix(1);
  return token;
}

std::optional<std::uint8_t> modifier_token(const std::string& token_upper) {
  static const std::map<std::string, std::uint8_t, std::less<>> kModifiers = {
      {"ALT", kAlt},          {"OPTION", kAlt},         {"CONTROL", kControl},          {"CTRL", kControl},
      {"SHIFT", kShift},      {"COMMAND", kSuper},      {"CMD", kSuper},                {"SUPER", kSuper},
      {"COMMANDORCONTROL", kControl}, {"COMMANDORCTRL", kControl}, {"CMDORCTRL", kControl}, {"CMDORCONTROL", kControl},
  };
  auto found = kModifiers.find(token_upper);
  if (found == kModifiers.end()) return std::nullopt;
  return found->second;
}

// Every key a hotkey may name, in a fixed order (its place is part of the
// hotkey id), with the aliases the reader accepts.
struct KeyTable {
  std::vector<std::string> codes;
  std::map<std::string, std::size_t, std::less<>> by_name;  // upper-case name or alias -> place
};

const KeyTable& key_table() {
  static const KeyTable* table = [] {
    auto* t = new KeyTable;
    const auto add = [&](std::string code, std::initializer_list<std::string_view> aliases) {
      // The index the code gets once it is pushed below, so names and codes stay in step only
      // while each call pushes exactly one code.
      const std::size_t place = t->codes.size();
      t->by_name[upper(code)] = place;
      for (auto alias : aliases) t->by_name[upper(alias)] = place;
      t->codes.push_back(std::move(code));
    };
    // The alias views the loop variable itself, which is enough because add copies it through
    // upper before returning.
    for (char c = 'A'; c <= 'Z'; ++c) add(std::string("Key") + c, {std::string_view(&c, 1)});
    for (char c = '0'; c <= '9'; ++c) add(std::string("Digit") + c, {std::string_view(&c, 1)});
    for (char c = '0'; c <= '9'; ++c) add(std::string("Numpad") + c, {std::string("Num") + c});
    for (int f = 1; f <= 24; ++f) add("F" + std::to_string(f), {});
    add("Backquote", {"`"});
    add("Backslash", {"\\"});
    add("BracketLeft", {"["});
    add("BracketRight", {"]"});
    add("Comma", {","});
    add("Equal", {"="});
    add("Minus", {"-"});
    add("Period", {"."});
    add("Quote", {"'"});
    add("Semicolon", {";"});
    add("Slash", {"/"});
    add("Backspace", {});
    add("CapsLock", {});
    add("Enter", {});
    add("Space", {});
    add("Tab", {});
    add("Delete", {});
    add("End", {});
    add("Home", {});
    add("Insert", {});
    add("PageDown", {});
    add("PageUp", {});
    add("PrintScreen", {});
    add("ScrollLock", {});
    add("ArrowDown", {"Down"});
    add("ArrowLeft", {"Left"});
    add("ArrowRight", {"Right"});
    add("ArrowUp", {"Up"});
    add("NumLock", {});
    add("NumpadAdd", {"NumAdd", "NumpadPlus", "NumPlus"});
    add("NumpadDecimal", {"NumDecimal"});
    add("NumpadDivide", {"NumDivide"});
    add("NumpadEnter", {"NumEnter"});
    add("NumpadEqual", {"NumEqual"});
    add("NumpadMultiply", {"NumMultiply"});
    add("NumpadSubtract", {"NumSubtract"});
    add("Escape", {"Esc"});
    add("AudioVolumeDown", {"VolumeDown"});
    add("AudioVolumeUp", {"VolumeUp"});
    add("AudioVolumeMute", {"VolumeMute"});
    add("MediaPlay", {});
    add("MediaPause", {});
    add("MediaPlayPause", {});
    add("MediaStop", {});
    add("MediaTrackNext", {});
    add("MediaTrackPrevious", {"MediaTrackPrev"});
    return t;
  }();
  return *table;
}

// Leaves the low 16 bits to the key, matching the mask in hotkey_from_id.
constexpr std::uint32_t kModifierShift = 16;
constexpr std::uint8_t kAllModifiers = kAlt | kControl | kShift | kSuper;

}  // namespace

std::optional<Hotkey> read_accelerator(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t start = 0;
  while (true) {
    const auto plus = text.find('+', start);
    // After a trailing plus, start equals the text's length, which substr still accepts, giving an
    // empty token that is refused below. So "Control+" and "Control++" both fail, and the plus key
    // can only be named by a word such as NumpadAdd.
    tokens.push_back(trim_ascii_spaces(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start)));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  Hotkey hotkey;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].empty()) return std::nullopt;
    const auto token = upper(tokens[i]);
    // Each token before the last must be a modifier, and a repeated one just sets its bit again.
    // The last is looked up only as a key, so "F5" alone passes while "Control" alone fails.
    if (i + 1 < tokens.size()) {
      auto modifier = modifier_token(token);
      if (!modifier) return std::nullopt;
      hotkey.modifiers |= *modifier;
      continue;
    }
    auto key = key_table().by_name.find(token);
    if (key == key_table().by_name.end()) return std::nullopt;
    hotkey.key = key_table().codes[key->second];
  }
  return hotkey;
}

std::uint32_t hotkey_id(const Hotkey& hotkey) {
  const auto& table = key_table();
  auto found = table.by_name.find(upper(hotkey.key));
  // Place 0 stays free for a key outside the table, which no reader produces.
  const std::uint32_t key = found == table.by_name.end() ? 0 : static_cast<std::uint32_t>(found->second) + 1;
  // Control+Shift+Digit1 has modifiers 2 | 4 = 6 and place 27 (after 26 letters and Digit0), so
  // the id is (6 << 16) | 28 = 393244.
  return (static_cast<std::uint32_t>(hotkey.modifiers & kAllModifiers) << kModifierShift) | key;
}

std::optional<Hotkey> hotkey_from_id(std::uint32_t id) {
  const std::uint32_t key = id & 0xFFFF;
  const std::uint32_t modifiers = id >> kModifierShift;
  const auto& codes = key_table().codes;
  // Key 0 is refused before the subtraction below could wrap, and stray bits above the four
  // modifiers are refused rather than dropped.
  if (key == 0 || key > codes.size() || (modifiers & ~static_cast<std::uint32_t>(kAllModifiers)) != 0) return std::nullopt;
  return Hotkey{static_cast<std::uint8_t>(modifiers), codes[key - 1]};
}

std::string hotkey_text(const Hotkey& hotkey) {
  std::string text;
  const std::pair<std::uint8_t, std::string_view> kOrder[] = {{kControl, "Control"}, {kAlt, "Alt"}, {kShift, "Shift"}, {kSuper, "Super"}};
  for (const auto& [bit, name] : kOrder) {
    if ((hotkey.modifiers & bit) == 0) continue;
    text += name;
    text += '+';
  }
  // For a key from the table, read_accelerator accepts this text and gives the same hotkey back.
  return text + hotkey.key;
}

}  // namespace briva::platform

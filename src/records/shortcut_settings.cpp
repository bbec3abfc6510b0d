/*
 * Converts the shortcut table between JSON and GlobalShortcutSettings, with kShortcutActions
 * driving defaults, reading and writing alike. Reading from text takes two passes: a SAX walk
 * looks for repeated keys, then an ordinary parse builds the value that
 * deserialize_global_shortcuts turns into settings. The walk has to work on the text, because the
 * parsed value no longer shows that a key was repeated. Reading starts from a full set of defaults
 * and overwrites what the input supplies, and the first bad binding ends it with an error.
 */
#include "records/shortcut_settings.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "base/json_describe.hpp"

namespace briva::records {

namespace {

// Accepts both binding shapes, so {"accelerator":"Alt+A"} and ["Alt+A"] give the same result. The
// action id serves only to name the binding in error messages. An accelerator of null is a type
// error, not a missing field.
Result<ShortcutBinding> read_binding(const shell::Json& value, std::string_view action) {
  if (value.is_object()) {
    auto found = value.find("accelerator");
    if (found == value.end()) return err(fmt::format("missing field `accelerator` in binding `{}`", action));
    if (!found->is_string())
      return err(fmt::format("invalid type: {}, expected a string in binding `{}`", describe_json_value(*found), action));
    return ShortcutBinding{found->get<std::string>()};
  }
  if (value.is_array()) {
    if (value.size() != 1)
      return err(fmt::format("invalid length {}, expected struct ShortcutBinding with 1 element in binding `{}`", value.size(), action));
    if (!value[0].is_string())
      return err(fmt::format("invalid type: {}, expected a string in binding `{}`", describe_json_value(value[0]), action));
    return ShortcutBinding{value[0].get<std::string>()};
  }
  return err(fmt::format("invalid type: {}, expected struct ShortcutBinding in binding `{}`", describe_json_value(value), action));
}

// Follows the nesting of a document and remembers the keys seen in the
// table's object and in each binding's object.
class TableKeySax : public nlohmann::json_sax<shell::Json> {
 public:
  // Only a view of the name is kept, so the caller's text must outlive the parse.
  explicit TableKeySax(std::string_view table_member) : table_member_(table_member) {}
  std::optional<std::string> duplicate;

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    // A key arrives only inside an open object, so there is a frame to read here. Its name is
    // stored before the role check because role_of_child needs it when the key's value opens, even
    // in objects whose duplicates are not tracked.
    auto& frame = frames_.back();
    frame.last_key = name;
    if (frame.role == Role::Other) return true;
    // With an empty table_member, {"quick_help":{"accelerator":"A","accelerator":"B"}} opens a
    // Table frame, then a Binding frame; the second `accelerator` fails to insert and is reported.
    // Each frame has its own set, so the same key in two different bindings is no duplicate.
    if (!frame.keys.insert(name).second) {
      duplicate = name;
      return false;  // stops the parse
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  enum class Role { Other, Table, Binding };
  struct Frame {
    bool object;
    Role role;
    std::set<std::string> keys;
    std::string last_key;
  };

  // Must run before the new frame is pushed, since it takes the last frame as the parent. With no
  // frames yet, the value is the document's root, which is the table itself when no member name
  // was given.
  Role role_of_child() const {
    if (frames_.empty()) return table_member_.empty() ? Role::Table : Role::Other;
    const auto& parent = frames_.back();
    if (parent.role == Role::Table) {
      // An unknown key's value is skipped, whatever it holds.
      if (!parent.object) return Role::Binding;
      const bool action = std::any_of(kShortcutActions.begin(), kShortcutActions.end(),
                                      [&](const ShortcutAction& a) { return a.id == parent.last_key; });
      return action ? Role::Binding : Role::Other;
    }
    // The size test limits the match to direct members of the top object; a deeper key with the
    // same name does not start a table.
    if (frames_.size() == 1 && parent.object && parent.last_key == table_member_ && !table_member_.empty()) return Role::Table;
    return Role::Other;
  }
  bool open(bool object) {
    const auto role = role_of_child();
    // Only an object keeps keys; an array table still makes its elements bindings.
    frames_.push_back(Frame{object, object || role == Role::Table ? role : Role::Other, {}, {}});
    return true;
  }
  bool close() {
    frames_.pop_back();
    return true;
  }
  // Scalars open no frame and carry no keys, so the walk just goes on.
  bool value() { return true; }

  std::string_view table_member_;
  std::vector<Frame> frames_;
};

}  // namespace

// Malformed text is not reported here: the parse result is dropped and only a duplicate met before
// the parse stopped gives an error. Callers need their own parse to detect bad syntax.
Status check_shortcut_table_keys(std::string_view json_text, std::string_view table_member) {
  TableKeySax sax(table_member);
  (void)shell::Json::sax_parse(json_text.begin(), json_text.end(), &sax, nlohmann::json::input_format_t::json, false);
  if (sax.duplicate) return err(fmt::format("duplicate field `{}`", *sax.duplicate));
  return {};
}

Result<GlobalShortcutSettings> read_global_shortcuts_text(std::string_view json_text) {
  if (auto keys = check_shortcut_table_keys(json_text, ""); !keys) return Error{keys.error()};
  // Exceptions are switched off, so bad syntax yields a discarded value, which must be tested
  // before the value is used.
  auto value = shell::Json::parse(json_text, nullptr, false);
  if (value.is_discarded()) return err("invalid JSON");
  return deserialize_global_shortcuts(value);
}

GlobalShortcutSettings default_global_shortcuts() {
  GlobalShortcutSettings settings;
  // `.*` binds less tightly than `.`, so the parentheses are needed to reach the accelerator of
  // the selected binding.
  for (const auto& action : kShortcutActions) (settings.*action.binding).accelerator = std::string(action.default_accelerator);
  return settings;
}

// Relies on `toggle_overlay` staying first in kShortcutActions.
ShortcutBinding default_toggle_overlay_accelerator() { return ShortcutBinding{std::string(kShortcutActions[0].default_accelerator)}; }

Result<GlobalShortcutSettings> deserialize_global_shortcuts(const shell::Json& value) {
  GlobalShortcutSettings settings = default_global_shortcuts();
  if (value.is_object()) {
    for (const auto& action : kShortcutActions) {
      auto found = value.find(std::string(action.id));
      // Skipping leaves the default in place. A key that is present with null does not count as
      // missing and fails in read_binding.
      if (found == value.end()) continue;
      auto binding = read_binding(*found, action.id);
      if (!binding) return Error{binding.error()};
      settings.*action.binding = std::move(*binding);
    }
    return settings;
  }
  if (value.is_array()) {
    // This check also keeps the index into kShortcutActions in range below. A shorter array is
    // fine: [["Alt+A"]] sets `toggle_overlay` and leaves the other eleven at their defaults.
    if (value.size() > kShortcutActions.size())
      return err(fmt::format("invalid length {}, expected struct GlobalShortcutSettings with 12 elements", value.size()));
    for (std::size_t i = 0; i < value.size(); ++i) {
      auto binding = read_binding(value[i], kShortcutActions[i].id);
      if (!binding) return Error{binding.error()};
      settings.*kShortcutActions[i].binding = std::move(*binding);
    }
    return settings;
  }
  return err(fmt::format("invalid type: {}, expected struct GlobalShortcutSettings", describe_json_value(value)));
}

shell::Json serialize_global_shortcuts(const GlobalShortcutSettings& settings) {
  shell::Json table = shell::Json::object();
  for (const auto& action : kShortcutActions)
    table[std::string(action.id)] = shell::Json{{"accelerator", (settings.*action.binding).accelerator}};
  return table;
}

}  // namespace briva::records

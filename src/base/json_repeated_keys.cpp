/*
 * Parses JSON through SAX events so that each key is seen before a later one of the same name
 * overwrites its value. The builder keeps a stack of open containers: a key event names the next
 * slot in the top frame, and a value event fills that slot or opens a new frame on it. Repeats are
 * noted by the pointer of the object that holds them.
 */
#include "base/json_repeated_keys.hpp"

#include <cstdint>
#include <vector>

namespace briva {

namespace {

using Json = nlohmann::ordered_json;

// One pass over the input, so the "~" written by an escape is not escaped again: "a/b~c" becomes
// "a~1b~0c".
std::string escape_pointer_token(std::string_view token) {
  std::string out;
  for (char c : token) {
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out += c;
  }
  return out;
}

class Builder final : public nlohmann::json_sax<Json> {
 public:
  JsonNotingRepeats result;

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(v)); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(Json::object()); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    auto& frame = stack_.back();
    // insert reports false for a name this object already had. For {"a":1,"a":2} the top pointer
    // "" is noted, and the value ends as {"a":2} because slot finds the existing member again.
    if (!frame.keys.insert(name).second) result.objects_with_repeated_keys.insert(frame.pointer);
    frame.key = name;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  struct Frame {
    // Points into the tree under construction. Only the innermost open container grows, so the
    // elements its ancestors' frames point to do not move.
    Json* container;
    std::string pointer;
    std::set<std::string> keys;
    std::string key;
  };

  // Where the next value goes, and its pointer.
  std::pair<Json*, std::string> slot() {
    if (stack_.empty()) return {&result.value, ""};
    auto& frame = stack_.back();
    if (frame.container->is_object()) {
      return {&(*frame.container)[frame.key], frame.pointer + "/" + escape_pointer_token(frame.key)};
    }
    // A null placeholder gives the element an address before its value is known; its index is the
    // new size less one, so the third element ends in "/2".
    frame.container->push_back(nullptr);
    return {&frame.container->back(), frame.pointer + "/" + std::to_string(frame.container->size() - 1)};
  }
  bool put(Json value) {
    *slot().first = std::move(value);
    return true;
  }
  bool open(Json empty) {
    auto [target, pointer] = slot();
    *target = std::move(empty);
    stack_.push_back(Frame{target, std::move(pointer), {}, {}});
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  std::vector<Frame> stack_;
};

}  // namespace

std::optional<JsonNotingRepeats> parse_json_noting_repeats(std::string_view text) {
  Builder builder;
  try {
    // The last argument makes the parse strict, so text after the value fails it. A syntax error
    // arrives as parse_error, whose false ends the parse.
    if (!Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true)) return std::nullopt;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  return std::move(builder.result);
}

}  // namespace briva

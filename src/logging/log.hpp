#pragma once
// Structured logging: every event has a level, a target (a module path such
// as "briva_assistant_lib::audio::capture"), a message and ordered fields.
// Events pass the process-wide filter, then go to the console and to every
// installed layer (the remote log sink is one).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/result.hpp"

namespace briva::log {

enum class Level : std::uint8_t { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

std::string_view level_name(Level level);  // "TRACE" … "ERROR"

// A value given in its debug form (already rendered, e.g. a quoted string).
struct Debug {
  std::string text;
};
// An error given in its display form.
struct ErrorText {
  std::string text;
};

using Value = std::variant<std::string, std::int64_t, std::uint64_t, bool, double, Debug, ErrorText>;

template <class T>
Value to_value(T&& v) {
  using D = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<D, bool>) {
    return Value(std::in_place_type<bool>, v);
  } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
    return Value(std::in_place_type<std::int64_t>, static_cast<std::int64_t>(v));
  } else if constexpr (std::is_integral_v<D>) {
    return Value(std::in_place_type<std::uint64_t>, static_cast<std::uint64_t>(v));
  } else if constexpr (std::is_floating_point_v<D>) {
    return Value(std::in_place_type<double>, static_cast<double>(v));
  } else if constexpr (std::is_same_v<D, Debug> || std::is_same_v<D, ErrorText>) {
    return Value(std::forward<T>(v));
  } else {
    return Value(std::in_place_type<std::string>, std::string(std::forward<T>(v)));
  }
}

struct Field {
  template <class T>
  Field(std::string field_name, T&& v) : name(std::move(field_name)), value(to_value(std::forward<T>(v))) {}
  std::string name;
  Value value;
};

// One event as the layers see it. The message is the field named "message"
// (if any); `fields` keeps the order in which the event carries them.
struct Event {
  Level level;
  std::string target;
  std::vector<Field> fields;
};

// True when an event of this level and target passes the installed filter.
bool enabled(Level level, std::string_view target);

// Filters, then hands the event to the console and every layer.
void dispatch(Event event);

// An event whose message is given as a formatted message (debug form without
// quotes) followed by the other fields in order.
void emit(Level level, std::string_view target, std::string message, std::vector<Field> fields = {});

inline void trace(std::string_view target, std::string message, std::vector<Field> fields = {}) {
  emit(Level::Trace, target, std::move(message), std::move(fields));
}
inline void debug(std::string_view target, std::string message, std::vector<Field> fields = {}) {
  emit(Level::Debug, target, std::move(message), std::move(fields));
}
inline void info(std::string_view target, std::string message, std::vector<Field> fields = {}) {
  emit(Level::Info, target, std::move(message), std::move(fields));
}
inline void warn(std::string_view target, std::string message, std::vector<Field> fields = {}) {
  emit(Level::Warn, target, std::move(message), std::move(fields));
}
inline void error(std::string_view target, std::string message, std::vector<Field> fields = {}) {
  emit(Level::Error, target, std::move(message), std::move(fields));
}

// The root target of the program's own module tree.
inline constexpr std::string_view kRoot = "briva_assistant_lib";

// ---- Levels and values -----------------------------------------------------

// "trace" … "error", any case; nullopt for anything else (including "off").
std::optional<Level> parse_level(std::string_view text);

// A field value as text: strings, debug and error forms as given (no quotes
// added), integers in decimal, bools as true/false, doubles in their shortest
// round-trip form.
std::string value_text(const Value& value);

// An event split for display: the message (the last "message" field given as
// text or debug form) and every other field rendered as " name=value".
struct FlatEvent {
  std::string message;
  std::string fields;
};
FlatEvent flatten(const Event& event);

// ---- Filter ----------------------------------------------------------------

inline constexpr std::string_view kFilterEnvVar = "BRIVA_ASSISTANT_LOG";
inline constexpr std::string_view kDefaultFilter = "info,briva_assistant_lib=debug";
inline constexpr std::string_view kDefaultConsoleFilter = "info";

// Decides which events pass. The directive with the longest target matching
// the event's target decides (a target matches itself and its "::" children);
// a directive without a target is the default; no matching directive means
// the event does not pass.
class Filter {
 public:
  struct Directive {
    std::string target;          // empty: the default for every target
    std::optional<Level> level;  // nullopt: off
  };

  Filter() = default;  // no directives: nothing passes
  explicit Filter(std::vector<Directive> directives) : directives_(std::move(directives)) {}

  // "info,briva_assistant_lib::audio=trace,hyper=off"; nullopt when any
  // directive does not parse. Blank directives are skipped.
  static std::optional<Filter> parse(std::string_view text);

  bool enabled(Level level, std::string_view target) const;
  // The most verbose level any directive lets through; nullopt when none does.
  std::optional<Level> max_level() const;
  const std::vector<Directive>& directives() const { return directives_; }

 private:
  std::vector<Directive> directives_;
};

// The filter for the variable's value: unset or unparsable gives the default
// directives, set but empty gives a filter that lets nothing through.
Filter filter_from(std::optional<std::string_view> value);
// filter_from applied to BRIVA_ASSISTANT_LOG.
Filter filter_from_env();

// ---- Console ---------------------------------------------------------------

// Colours stay on unless NO_COLOR holds a non-empty value.
bool colour_from_no_color(std::optional<std::string_view> no_color);
bool colour_from_env();

// RFC 3339 in UTC with microseconds: "2024-05-01T09:03:07.000042Z".
std::string format_timestamp(std::chrono::system_clock::time_point at);

// One console line without the line break:
// "<timestamp> <level padded to 5> <target>: <message> name=value …".
std::string format_console_line(const Event& event, std::chrono::system_clock::time_point at, bool colour);

// ---- Layers and the installed stack -------------------------------------------

// Sees every event that passes the filter, after the console. Called on
// whichever thread logs: a hook must never wait.
class Layer {
 public:
  virtual ~Layer() = default;
  virtual void on_event(const Event& event) = 0;
};

// Receives one whole console line (no line break), under the console lock.
using ConsoleWriter = std::function<void(std::string_view line)>;

struct Stack {
  Filter filter;
  bool console = true;
  // What of the filtered events the console shows as well; empty: all.
  std::optional<Filter> console_filter;
  bool colour = true;
  ConsoleWriter console_writer;  // empty: stdout
  std::vector<std::shared_ptr<Layer>> layers;
};

// Filter from BRIVA_ASSISTANT_LOG, colour from NO_COLOR, console on stdout.
// Without BRIVA_ASSISTANT_LOG the console leaves out debug and trace lines:
// a person reads it for the addresses and the account, and the sink still
// gets the default filter's detail.
Stack stack_from_env();

// Filters events, then writes the console line and hands the event to each
// layer in order.
class Dispatcher {
 public:
  explicit Dispatcher(Stack stack);
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  bool enabled(Level level, std::string_view target) const { return stack_.filter.enabled(level, target); }
  void dispatch(const Event& event);
  const Filter& filter() const { return stack_.filter; }

 private:
  void write_console(const Event& event);

  Stack stack_;
  std::mutex console_mutex_;
};

// Makes the stack the process-wide default. Works once; a second call fails.
Status install_default(Stack stack);

// The installed filter's most verbose level, for setting the maximum level of
// a component with its own logger. Error when nothing is installed or nothing
// passes.
Level max_enabled_level();

// ---- Bridge for components with their own unstructured logger -------------

inline constexpr std::string_view kBridgeTarget = "log";

// The event a plain log line becomes: target "log", the message, and
// "log.target", "log.module_path", "log.file", "log.line" when known.
Event make_bridged_event(Level level, std::string_view origin_target, std::optional<std::string_view> module_path,
                         std::optional<std::string_view> file, std::optional<std::uint32_t> line, std::string message);

void bridge_plain_log(Level level, std::string_view origin_target, std::optional<std::string_view> module_path,
                      std::optional<std::string_view> file, std::optional<std::uint32_t> line, std::string message);

}  // namespace briva::log

/*
 * Checks the logging parts one at a time, without installing the process-wide stack. Filter
 * strings become yes-or-no decisions, events become console lines, and plain log records become
 * events that carry their origin as fields. The Dispatcher tests join these: each builds its own
 * Stack, and an event that passes the filter goes to the console writer and then to the layers.
 * Where order matters, writer and layers append to one shared journal, which is compared as a
 * whole. One test also changes BRIVA_ASSISTANT_LOG for the process and unsets it when done.
 */
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <stdlib.h>

#include <atomic>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "logging/log.hpp"

namespace briva::log {
namespace {

using namespace std::chrono;

// ---- Filter ------------------------------------------------------------------

struct FilterCase {
  // Becomes part of the test's name, so it must be unique and use only letters, digits and
  // underscores.
  const char* name;
  std::optional<std::string> value;  // the variable; nullopt = unset
  Level level;
  std::string target;
  bool passes;
};

class FilterTable : public ::testing::TestWithParam<FilterCase> {};

// With "warn,a=debug,a::b=error", the target a::b::c matches both a and a::b. The longer one
// decides, so Warn is rejected although a alone would let Debug through. A match has to end at
// "::" or at the end of the target, so ab does not fall under a.
TEST_P(FilterTable, DecidesByLongestMatchingTarget) {
  const FilterCase& c = GetParam();
  // An unset variable and an empty one must stay apart: nullopt gives the default filter, while an
  // empty string gives a filter that passes nothing.
  Filter filter = c.value ? filter_from(std::string_view(*c.value)) : filter_from(std::nullopt);
  EXPECT_EQ(filter.enabled(c.level, c.target), c.passes);
}

std::string case_name(const ::testing::TestParamInfo<FilterCase>& info) { return info.param.name; }

// The rows with a bad directive tell the default from a partly kept filter. In "trace,hyper=loud",
// keeping the valid trace would pass Debug for hyper, but the default's info rejects it. In
// "error,chatty" it is the other way round: error alone would reject Info, and the default passes
// it.
INSTANTIATE_TEST_SUITE_P(
    Directives, FilterTable,
    ::testing::Values(
        // Unset: "info,briva_assistant_lib=debug".
        FilterCase{"unset_own_debug_passes", std::nullopt, Level::Debug, "briva_assistant_lib::audio::capture", true},
        FilterCase{"unset_own_root_debug_passes", std::nullopt, Level::Debug, "briva_assistant_lib", true},
        FilterCase{"unset_own_trace_rejected", std::nullopt, Level::Trace, "briva_assistant_lib::audio", false},
        FilterCase{"unset_foreign_debug_rejected", std::nullopt, Level::Debug, "hyper::client", false},
        FilterCase{"unset_foreign_info_passes", std::nullopt, Level::Info, "hyper::client", true},
        FilterCase{"unset_own_info_passes", std::nullopt, Level::Info, "briva_assistant_lib::commands", true},
        FilterCase{"unset_lookalike_target_is_foreign", std::nullopt, Level::Debug, "briva_assistant_lib_extra", false},
        // One bad directive: the whole default applies, the good ones too are ignored.
        FilterCase{"bad_level_gives_default_foreign", std::string("trace,hyper=loud"), Level::Debug, "hyper", false},
        FilterCase{"bad_level_gives_default_own", std::string("trace,hyper=loud"), Level::Debug, "briva_assistant_lib::x", true},
        FilterCase{"bare_word_gives_default", std::string("error,chatty"), Level::Info, "anything", true},
        FilterCase{"empty_target_gives_default", std::string("error,=debug"), Level::Info, "anything", true},
        FilterCase{"missing_level_gives_default", std::string("error,a="), Level::Info, "a", true},
        // Set but empty: nothing at all.
        FilterCase{"empty_rejects_error", std::string(""), Level::Error, "briva_assistant_lib", false},
        FilterCase{"blank_rejects_error", std::string("  "), Level::Error, "x", false},
        // Longest matching target decides.
        FilterCase{"longest_default_warn_passes", std::string("warn,a=debug,a::b=error"), Level::Warn, "z", true},
        FilterCase{"longest_default_info_rejected", std::string("warn,a=debug,a::b=error"), Level::Info, "z", false},
        FilterCase{"longest_a_debug_passes", std::string("warn,a=debug,a::b=error"), Level::Debug, "a", true},
        FilterCase{"longest_a_child_debug_passes", std::string("warn,a=debug,a::b=error"), Level::Debug, "a::c", true},
        FilterCase{"longest_ab_warn_rejected", std::string("warn,a=debug,a::b=error"), Level::Warn, "a::b", false},
        FilterCase{"longest_ab_error_passes", std::string("warn,a=debug,a::b=error"), Level::Error, "a::b", true},
        FilterCase{"longest_ab_child_warn_rejected", std::string("warn,a=debug,a::b=error"), Level::Warn, "a::b::c", false},
        FilterCase{"longest_order_does_not_matter", std::string("a::b=error,a=debug,warn"), Level::Warn, "a::b", false},
        FilterCase{"longest_prefix_needs_separator", std::string("warn,a=debug"), Level::Debug, "ab", false},
        // Levels in any case, spaces around directives.
        FilterCase{"case_upper", std::string("WARN,A=DEBUG"), Level::Debug, "A::x", true},
        FilterCase{"case_mixed_default", std::string("WaRn"), Level::Info, "x", false},
        FilterCase{"case_mixed_target_level", std::string(" info , a = TrAcE "), Level::Trace, "a", true},
        // No bare level: unmatched targets get nothing.
        FilterCase{"no_default_rejects_others", std::string("a=info"), Level::Error, "b", false},
        // "off" silences a subtree or everything.
        FilterCase{"off_subtree", std::string("info,noisy=off"), Level::Error, "noisy::deep", false},
        FilterCase{"off_subtree_others_pass", std::string("info,noisy=off"), Level::Info, "quiet", true},
        FilterCase{"off_everything", std::string("OFF"), Level::Error, "x", false}),
    case_name);

TEST(Filter, MaxLevelIsTheMostVerboseDirective) {
  // The default stops at info for other targets, yet its own-target directive reaches debug, and
  // the maximum covers them all.
  EXPECT_EQ(filter_from(std::nullopt).max_level(), Level::Debug);
  EXPECT_EQ(filter_from(std::string_view("warn,a=trace,b=error")).max_level(), Level::Trace);
  // "off" adds no level, so a filter made only of it has no maximum at all, just like the empty
  // one below.
  EXPECT_EQ(filter_from(std::string_view("off,a=off")).max_level(), std::nullopt);
  EXPECT_EQ(filter_from(std::string_view("")).max_level(), std::nullopt);
}

// Both directives match with equal length, so position decides. If the first one won, a=error
// would reject Trace.
TEST(Filter, LaterDirectiveForTheSameTargetWins) {
  Filter filter = filter_from(std::string_view("a=error,a=trace"));
  EXPECT_TRUE(filter.enabled(Level::Trace, "a"));
}

// ---- Console -------------------------------------------------------------------

TEST(Console, ColourDecisionFromNoColor) {
  // Only an unset or empty NO_COLOR leaves colour on. The text itself is not read as a switch, so
  // "0" turns colour off just as "1" does.
  EXPECT_TRUE(colour_from_no_color(std::nullopt));
  EXPECT_TRUE(colour_from_no_color(""));
  EXPECT_FALSE(colour_from_no_color("1"));
  EXPECT_FALSE(colour_from_no_color("0"));
}

// The extra 999 ns show that the fraction is cut, not rounded: the expected text ends in .000042,
// where rounding would give .000043. The assignment compiles only where system_clock counts in
// nanoseconds.
const system_clock::time_point kAt = sys_days{2024y / May / 1} + 9h + 3min + 7s + 42us + 999ns;

Event event_of(Level level, std::string target, std::vector<Field> fields) {
  return Event{level, std::move(target), std::move(fields)};
}

TEST(Console, TimestampIsRfc3339UtcWithMicroseconds) {
  EXPECT_EQ(format_timestamp(kAt), "2024-05-01T09:03:07.000042Z");
  // The fraction keeps its six digits even when it is zero.
  EXPECT_EQ(format_timestamp(system_clock::time_point{}), "1970-01-01T00:00:00.000000Z");
}

// The level is padded to five columns, so INFO has two spaces before it and ERROR one. The message
// is printed without its name and other fields as name=value. Plain strings get no quotes (path=a
// b), while Debug text is printed as it stands, including quotes it already holds. An event
// without fields ends at the colon, with no trailing space.
TEST(Console, PlainLineLayout) {
  struct Case {
    Event event;
    std::string line;
  };
  std::vector<Case> cases = {
      {event_of(Level::Info, "briva_assistant_lib::app", {{"message", Debug{"starting"}}}),
       "2024-05-01T09:03:07.000042Z  INFO briva_assistant_lib::app: starting"},
      {event_of(Level::Error, "t", {{"message", Debug{"failed"}}, {"path", "a b"}, {"code", 7}, {"ok", false}}),
       "2024-05-01T09:03:07.000042Z ERROR t: failed path=a b code=7 ok=false"},
      {event_of(Level::Warn, "t", {{"phase", "bind"}, {"who", Debug{"\"x y\""}}}),
       "2024-05-01T09:03:07.000042Z  WARN t: phase=bind who=\"x y\""},
      {event_of(Level::Trace, "t", {}), "2024-05-01T09:03:07.000042Z TRACE t:"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_console_line(c.event, kAt, false), c.line);
}

// The padding lies inside the colour codes and the colon outside the dimmed part. Code 33 is
// yellow, 2 is dim and 0 resets, so neither style runs on into the message.
TEST(Console, ColourLineColoursLevelAndDimsTarget) {
  std::string line = format_console_line(event_of(Level::Warn, "briva_assistant_lib::x", {{"message", Debug{"m"}}}), kAt, true);
  EXPECT_EQ(line, "2024-05-01T09:03:07.000042Z \x1b[33m WARN\x1b[0m \x1b[2mbriva_assistant_lib::x\x1b[0m: m");
}

// ---- Dispatcher ----------------------------------------------------------------

class RecordingLayer : public Layer {
 public:
  // Keeps a reference, so the journal must outlive the layer; the tests declare it before the
  // stack. There is no lock, so this layer is for events sent from one thread.
  RecordingLayer(std::string name, std::vector<std::string>& journal) : name_(std::move(name)), journal_(journal) {}
  void on_event(const Event& event) override { journal_.push_back(name_ + ":" + event.target); }

 private:
  std::string name_;
  std::vector<std::string>& journal_;
};

TEST(Dispatcher, ConsoleFirstThenLayersInOrderAndRejectedGoNowhere) {
  std::vector<std::string> journal;
  Stack stack;
  stack.filter = filter_from(std::string_view("info"));
  stack.colour = false;
  // Drops the text up to the first space, which is the timestamp. An INFO line has two spaces
  // there, so one remains in the journal entry.
  stack.console_writer = [&](std::string_view line) { journal.push_back("console:" + std::string(line.substr(line.find(' ') + 1))); };
  stack.layers = {std::make_shared<RecordingLayer>("first", journal), std::make_shared<RecordingLayer>("second", journal)};
  Dispatcher dispatcher(std::move(stack));

  // Below info, so it must leave no trace in the journal: the filter rules before both the console
  // and the layers.
  dispatcher.dispatch(event_of(Level::Debug, "quiet", {{"message", Debug{"dropped"}}}));
  dispatcher.dispatch(event_of(Level::Info, "loud", {{"message", Debug{"kept"}}}));

  // The timestamp is cut off; the level is right-aligned to five columns.
  EXPECT_EQ(journal, (std::vector<std::string>{"console: INFO loud: kept", "first:loud", "second:loud"}));
}

TEST(Dispatcher, ConsoleOffStillFeedsLayers) {
  std::vector<std::string> journal;
  Stack stack;
  stack.filter = filter_from(std::string_view("trace"));
  stack.console = false;
  // Set even though the console is off, so that a wrong call would show up in the journal.
  stack.console_writer = [&](std::string_view) { journal.push_back("console"); };
  stack.layers = {std::make_shared<RecordingLayer>("layer", journal)};
  Dispatcher dispatcher(std::move(stack));
  dispatcher.dispatch(event_of(Level::Trace, "t", {}));
  EXPECT_EQ(journal, std::vector<std::string>{"layer:t"});
}

// The default console shows info and up while the layers (the log sink) get
// the default filter's debug lines; a filter the user names rules both.
TEST(Dispatcher, DefaultConsoleLeavesDebugToTheLayers) {
  // A null env stands for an unset variable. The events are one debug and one info: unset, the
  // debug line reaches only the layer, which makes three entries; with "debug" both events reach
  // both outputs, which makes four.
  struct Case {
    const char* env;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {nullptr, {"layer:briva_assistant_lib", "console:briva_assistant_lib", "layer:briva_assistant_lib"}},
      {"debug", {"console:briva_assistant_lib", "layer:briva_assistant_lib", "console:briva_assistant_lib", "layer:briva_assistant_lib"}},
  };
  for (const auto& c : cases) {
    // Has to come before stack_from_env below, which takes its settings from the environment.
    if (c.env) ::setenv("BRIVA_ASSISTANT_LOG", c.env, 1);
    else ::unsetenv("BRIVA_ASSISTANT_LOG");
    std::vector<std::string> journal;
    Stack stack = stack_from_env();
    // Only the outputs are replaced. The filter and the console's own threshold stay as the
    // environment set them, and those are what is tested.
    stack.console_writer = [&](std::string_view) { journal.push_back("console:briva_assistant_lib"); };
    stack.layers = {std::make_shared<RecordingLayer>("layer", journal)};
    Dispatcher dispatcher(std::move(stack));
    dispatcher.dispatch(event_of(Level::Debug, "briva_assistant_lib", {{"message", Debug{"detail"}}}));
    dispatcher.dispatch(event_of(Level::Info, "briva_assistant_lib", {{"message", Debug{"news"}}}));
    EXPECT_EQ(journal, c.expected) << (c.env ? c.env : "unset");
  }
  ::unsetenv("BRIVA_ASSISTANT_LOG");
}

TEST(Dispatcher, ConsoleWriterIsNeverEnteredConcurrently) {
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::atomic<int> lines{0};
  Stack stack;
  stack.filter = filter_from(std::string_view("trace"));
  stack.console_writer = [&](std::string_view) {
    // fetch_add returns the count before the addition, so anything but 0 means another thread is
    // still in the writer.
    if (inside.fetch_add(1) != 0) overlapped = true;
    // Gives other threads a chance to run while this one is inside, which makes a missing lock
    // more likely to show.
    std::this_thread::yield();
    ++lines;
    inside.fetch_sub(1);
  };
  Dispatcher dispatcher(std::move(stack));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) dispatcher.dispatch(event_of(Level::Info, "t", {{"message", Debug{"x"}}}));
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(overlapped);
  // 4 threads with 500 events each: taking turns must not lose a line.
  EXPECT_EQ(lines, 2000);
}

TEST(Dispatcher, StdoutGetsWholeLinesFromManyThreads) {
  Stack stack;
  stack.filter = filter_from(std::string_view("trace"));
  // Colour codes would break the line pattern used below.
  stack.colour = false;
  Dispatcher dispatcher(std::move(stack));
  ::testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while the thread runs; by reference,
    // threads could end up with the wrong letter.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Each thread repeats its own letter 100 times, 'a' for thread 0 up to 'd' for thread 3,
        // so text mixed from two threads shows as mixed letters.
        dispatcher.dispatch(event_of(Level::Info, "worker", {{"message", Debug{std::string(100, static_cast<char>('a' + t))}}, {"i", i}}));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::string out = ::testing::internal::GetCapturedStdout();

  // RE2 has no back-references: the 100 letters are checked to be one.
  const RE2 line_shape(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO worker: ([a-d]{100}) i=\d+)");
  std::istringstream lines(out);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    std::string letters;
    // The whole line has to match, so two records run together on one line fail, as does a record
    // that was cut short.
    EXPECT_TRUE(RE2::FullMatch(line, line_shape, &letters)) << line;
    // When the match fails, letters stays empty and front() on it would be undefined, hence the
    // fallback to 'a'. The comparison then fails cleanly.
    EXPECT_EQ(letters, std::string(100, letters.empty() ? 'a' : letters.front())) << line;
    ++count;
  }
  // 4 threads with 200 records each; a lost or split line would change the count.
  EXPECT_EQ(count, 800);
}

// ---- Bridge event ----------------------------------------------------------------

std::vector<std::string> field_names(const Event& event) {
  std::vector<std::string> names;
  for (const Field& field : event.fields) names.push_back(field.name);
  return names;
}

TEST(Bridge, EventCarriesOriginOnlyWhereKnown) {
  Event full = make_bridged_event(Level::Warn, "onnxruntime", "ort::session", "session.cc", 42, "slow op");
  EXPECT_EQ(full.target, "log");
  EXPECT_EQ(full.level, Level::Warn);
  // The order is part of the check: the message first, then the origin from target to line.
  EXPECT_EQ(field_names(full), (std::vector<std::string>{"message", "log.target", "log.module_path", "log.file", "log.line"}));
  EXPECT_EQ(value_text(full.fields[0].value), "slow op");
  EXPECT_EQ(value_text(full.fields[1].value), "onnxruntime");
  EXPECT_EQ(value_text(full.fields[2].value), "ort::session");
  EXPECT_EQ(value_text(full.fields[3].value), "session.cc");
  // The line number stays a number, held as an unsigned 64-bit value. With another type in the
  // variant, std::get would throw and the test would fail.
  EXPECT_EQ(std::get<std::uint64_t>(full.fields[4].value), 42u);

  Event bare = make_bridged_event(Level::Info, "GLib", std::nullopt, std::nullopt, std::nullopt, "hello");
  // An unknown origin part leaves its field out altogether instead of adding an empty one.
  EXPECT_EQ(field_names(bare), (std::vector<std::string>{"message", "log.target"}));
  EXPECT_EQ(flatten(bare).message, "hello");
}

}  // namespace
}  // namespace briva::log

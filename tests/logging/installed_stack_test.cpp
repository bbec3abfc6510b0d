// The process-wide stack: one install per process, so everything that needs
// the installed default lives in this executable.
#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "logging/log.hpp"
#include "platform/native_log_bridge.hpp"

namespace briva::log {
namespace {

// Keeps copies of events under a lock, because on_event may be called from whichever thread logs.
class CapturingLayer : public Layer {
 public:
  void on_event(const Event& event) override {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
  }
  // Hands over the events and leaves the list empty, so each call returns only what came since the
  // last one.
  std::vector<Event> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<Event> events_;
};

// Holds both outputs of the installed stack, so a test can compare what the console and the layer
// received.
struct Installed {
  std::mutex mutex;
  std::vector<std::string> console;
  std::shared_ptr<CapturingLayer> layer = std::make_shared<CapturingLayer>();

  std::vector<std::string> take_console() {
    std::lock_guard lock(mutex);
    return std::exchange(console, {});
  }
};

// Debug and above pass for all targets except noisy and its children, which need warn. So info
// from noisy::client is dropped, and trace is dropped everywhere.
constexpr std::string_view kTestFilter = "debug,noisy=warn";

Stack capturing_stack(Installed& installed) {
  Stack stack;
  stack.filter = filter_from(kTestFilter);
  stack.colour = false;
  // The writer keeps a reference to installed, which therefore has to live as long as the stack
  // does.
  stack.console_writer = [&installed](std::string_view line) {
    std::lock_guard lock(installed.mutex);
    installed.console.emplace_back(line);
  };
  stack.layers = {installed.layer};
  return stack;
}

// The static initialiser installs the stack on the first call only. Later calls reuse it and empty
// both captures, so a test sees nothing left by an earlier one, whatever the order they run in.
Installed& installed() {
  static Installed* instance = [] {
    // Never deleted, since the process-wide stack goes on using it until the process ends.
    auto* created = new Installed;
    Status status = install_default(capturing_stack(*created));
    EXPECT_TRUE(status.ok()) << status.error();
    return created;
  }();
  instance->take_console();
  instance->layer->take();
  return *instance;
}

// Runs in a fresh copy of the process, so nothing is installed yet.
TEST(InstalledStackDeathTest, NothingHappensBeforeInstall) {
  // The threadsafe style runs the test binary again for the child. A plain fork would inherit a
  // stack that was already installed.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        bool quiet = !enabled(Level::Error, "briva_assistant_lib") && max_enabled_level() == Level::Error;
        error("briva_assistant_lib", "before install");
        bridge_plain_log(Level::Error, "x", std::nullopt, std::nullopt, std::nullopt, "before install");
        Installed& now = installed();
        bool first_seen_is_later = false;
        error("briva_assistant_lib", "after install");
        auto events = now.layer->take();
        first_seen_is_later = events.size() == 1 && flatten(events[0]).message == "after install";
        std::exit(quiet && first_seen_is_later ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(InstalledStack, SecondInstallFails) {
  // Makes sure the first install has happened even when this test runs alone.
  installed();
  Status again = install_default(Stack{});
  ASSERT_FALSE(again.ok());
  EXPECT_FALSE(again.error().empty());
  // The first stack stays in charge.
  EXPECT_FALSE(enabled(Level::Info, "noisy"));
  EXPECT_TRUE(enabled(Level::Debug, "anything"));
}

TEST(InstalledStack, EmitGoesThroughFilterConsoleAndLayers) {
  Installed& log = installed();
  info("briva_assistant_lib::commands", "commands: ready", {{"count", 3}});
  trace("briva_assistant_lib::commands", "too verbose");
  info("noisy::client", "filtered out");

  auto console = log.take_console();
  // Three events go in and one comes out: trace is below debug, and noisy::client falls under
  // noisy=warn.
  ASSERT_EQ(console.size(), 1u);
  EXPECT_TRUE(console[0].ends_with(" INFO briva_assistant_lib::commands: commands: ready count=3")) << console[0];
  auto events = log.layer->take();
  ASSERT_EQ(events.size(), 1u);
  ASSERT_EQ(events[0].fields.size(), 2u);
  EXPECT_EQ(events[0].fields[0].name, "message");
  EXPECT_TRUE(std::holds_alternative<Debug>(events[0].fields[0].value));
  EXPECT_EQ(max_enabled_level(), Level::Debug);
}

TEST(InstalledStack, PlainLogIsBridgedWithItsOrigin) {
  Installed& log = installed();
  bridge_plain_log(Level::Info, "ort", "ort::env", "env.cc", 12, "provider ready");
  bridge_plain_log(Level::Trace, "ort", std::nullopt, std::nullopt, std::nullopt, "below the filter");

  // Only the info record arrives. Its event has the target "log", while the caller's own target,
  // module path, file and line follow as fields.
  auto console = log.take_console();
  ASSERT_EQ(console.size(), 1u);
  EXPECT_TRUE(console[0].ends_with(
      " INFO log: provider ready log.target=ort log.module_path=ort::env log.file=env.cc log.line=12"))
      << console[0];
  EXPECT_EQ(log.layer->take().size(), 1u);
}

TEST(InstalledStack, GlibLogLevelsMapAndDomainBecomesTarget) {
  Installed& log = installed();
  platform::install_native_log_bridge();
  platform::install_native_log_bridge();  // GLib aborts on a second writer; the bridge must not set one

  // Message and info share one level. G_LOG_LEVEL_ERROR cannot have a row, because GLib aborts the
  // process after logging it.
  struct Case {
    GLogLevelFlags glib;
    Level level;
  };
  const Case cases[] = {{G_LOG_LEVEL_CRITICAL, Level::Error},
                        {G_LOG_LEVEL_WARNING, Level::Warn},
                        {G_LOG_LEVEL_MESSAGE, Level::Info},
                        {G_LOG_LEVEL_INFO, Level::Info},
                        {G_LOG_LEVEL_DEBUG, Level::Debug}};
  for (const Case& c : cases) {
    g_log("libsecret", c.glib, "level %d", static_cast<int>(c.glib));
    // Emptied on each pass, so exactly one event belongs to each row. For a warning the flag is 1
    // << 4, so the message reads "level 16".
    auto events = log.layer->take();
    ASSERT_EQ(events.size(), 1u) << c.glib;
    EXPECT_EQ(events[0].level, c.level) << c.glib;
    EXPECT_EQ(events[0].target, "log");
    FlatEvent flat = flatten(events[0]);
    EXPECT_EQ(flat.message, "level " + std::to_string(static_cast<int>(c.glib)));
    // An exact match: g_log passes no source position, so no file or line field may appear.
    EXPECT_EQ(flat.fields, " log.target=libsecret");
  }
}

TEST(InstalledStack, GlibStructuredLogCarriesFileAndLine) {
  Installed& log = installed();
  // Repeated here so the test also works alone; after the previous test it is one more call that
  // must do no harm.
  platform::install_native_log_bridge();
  // MESSAGE has to be the last key, because the format and its arguments follow it. The line
  // number is passed as text and comes out as log.line=321.
  g_log_structured("secret-service", G_LOG_LEVEL_WARNING, "CODE_FILE", "item.c", "CODE_LINE", "321", "MESSAGE",
                   "no collection %s", "login");
  g_warning("domainless %d", 5);

  auto events = log.layer->take();
  ASSERT_EQ(events.size(), 2u);
  FlatEvent structured = flatten(events[0]);
  EXPECT_EQ(structured.message, "no collection login");
  EXPECT_EQ(structured.fields, " log.target=secret-service log.file=item.c log.line=321");
  FlatEvent plain = flatten(events[1]);
  EXPECT_EQ(plain.message, "domainless 5");
  // Without a domain the target falls back to "glib". Only the start is compared, so a file and
  // line may follow.
  EXPECT_TRUE(plain.fields.starts_with(" log.target=glib")) << plain.fields;
}

}  // namespace
}  // namespace briva::log

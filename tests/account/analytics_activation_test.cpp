/*
 * Checks the activation store, a JSON file that maps event and subject to a state, by running the
 * get and set commands against an app in a temporary folder. Where needed, tests plant the file
 * beforehand or read it back afterwards, so they see both the replies and what reached the disk.
 * The fixture builds a new folder and app for each test, while the log recorder is shared and has
 * to be cleared before counting.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "account/analytics_activation.hpp"
#include "account/commands.hpp"
#include "account_test_support.hpp"

namespace briva::account {
namespace {

namespace fs = std::filesystem;
using shell::Json;
using testing::LogRecorder;
using testing::run_task;

class ActivationStoreTest : public ::testing::Test {
 protected:
  // Keeps just the app out of the temporary test app. dir_ has to stay declared before app_, since
  // its path is used here and the folder should outlive this reference to the app.
  ActivationStoreTest() : app_(testing::make_test_app(dir_.path(), {}).app) {}

  fs::path config_dir() const { return dir_.path() / "config"; }
  fs::path file() const { return config_dir() / "analytics_activation.json"; }

  records::JsonResult get(const std::string& event, const std::string& sub, const std::string& window = "home") {
    return run_task(*app_, get_analytics_activation_state(records::CommandContext{app_, window}, event, sub));
  }
  records::JsonResult set(const std::string& event, const std::string& sub, const std::string& state) {
    return run_task(*app_, set_analytics_activation_state(records::CommandContext{app_, "home"}, event, sub, state));
  }

  // Creates the folder itself because a test may plant a file before any command has run. Existing
  // content is replaced, and binary mode keeps the bytes exactly as given.
  void write_file(const std::string& text) {
    fs::create_directories(config_dir());
    std::ofstream(file(), std::ios::binary) << text;
  }
  std::string read_file() const {
    std::ifstream in(file(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Uses EXPECT because ASSERT cannot return from a function with a result; a file that fails to
  // parse marks the test failed and yields an empty store.
  ActivationStore stored() const {
    auto parsed = parse_activation_store(read_file());
    EXPECT_TRUE(parsed.ok()) << parsed.error();
    return parsed.ok() ? *parsed : ActivationStore{};
  }
  // A store of 64 pairs: "app_first_launch" for subjects s00..s63, all `state`.
  void plant_full_store(const std::string& state) {
    ActivationStore store;
    // Two digits keep text order equal to number order: unpadded, "s10" would sort before "s2" and
    // the eviction cases would name the wrong victim.
    for (int i = 0; i < 64; ++i) store.entries["app_first_launch"][fmt::format("s{:02}", i)] = state;
    write_file(*serialize_activation_store(store));
  }

  testing::TempDir dir_;
  std::shared_ptr<shell::App> app_;
};

// Walks one pair from nothing to pending to sent, then tries to move it back. A refused downgrade
// is not an error: the reply is ok with null, and the stored state stays.
TEST_F(ActivationStoreTest, StatesOnlyEverMoveUp) {
  EXPECT_EQ(get("app_first_launch", "user-1").value(), Json(nullptr)) << "no file yet";

  ASSERT_TRUE(set("app_first_launch", "user-1", "pending").ok());
  EXPECT_EQ(get("app_first_launch", "user-1").value(), "pending");

  ASSERT_TRUE(set("app_first_launch", "user-1", "sent").ok());
  EXPECT_EQ(get("app_first_launch", "user-1").value(), "sent");

  // Lower or equal states are accepted and leave the file as it was.
  const auto before = read_file();
  // The time is compared as well as the text, because rewriting identical bytes would leave the
  // text equal.
  const auto written_at = fs::last_write_time(file());
  for (const char* lower : {"milestone", "pending", "sent"}) {
    auto reply = set("app_first_launch", "user-1", lower);
    ASSERT_TRUE(reply.ok()) << lower << ": " << reply.error();
    EXPECT_EQ(reply.value(), Json(nullptr));
  }
  EXPECT_EQ(read_file(), before);
  EXPECT_EQ(fs::last_write_time(file()), written_at);
  EXPECT_EQ(get("onboarding_completed", "user-1").value(), Json(nullptr)) << "events are kept apart";
}

// The pairs are set out of order, "onboarding_completed" first and "z" before "a", so the sorted
// result cannot come from insertion order.
TEST_F(ActivationStoreTest, FileIsSortedPrettyJsonWithoutTrailingNewline) {
  ASSERT_TRUE(set("onboarding_completed", "b", "milestone").ok());
  ASSERT_TRUE(set("app_first_launch", "z", "sent").ok());
  ASSERT_TRUE(set("app_first_launch", "a", "pending").ok());
  EXPECT_EQ(read_file(),
            "{\n"
            "  \"entries\": {\n"
            "    \"app_first_launch\": {\n"
            "      \"a\": \"pending\",\n"
            "      \"z\": \"sent\"\n"
            "    },\n"
            "    \"onboarding_completed\": {\n"
            "      \"b\": \"milestone\"\n"
            "    }\n"
            "  }\n"
            "}");
  // The temporary used for the atomic write must be gone once the command has succeeded.
  EXPECT_FALSE(fs::exists(config_dir() / "analytics_activation.json.tmp"));
}

// "done" is not a known state, yet the file still parses. The pair reads as null and ranks below
// pending, so even the lowest state may replace it; the extra "other" member does no harm either.
TEST_F(ActivationStoreTest, UnknownStoredTextCountsAsNone) {
  write_file(R"({"entries": {"app_first_launch": {"user-1": "done"}}, "other": 1})");
  EXPECT_EQ(get("app_first_launch", "user-1").value(), Json(nullptr));
  ASSERT_TRUE(set("app_first_launch", "user-1", "pending").ok());
  EXPECT_EQ(stored().entries.at("app_first_launch").at("user-1"), "pending");
}

// The store holds at most 64 pairs. To admit a new one it gives up a pending pair first, then a
// milestone, then a sent one, and among equals the first in key order. With s10 at milestone and
// s50 at pending, s50 goes although s10 sorts earlier.
TEST_F(ActivationStoreTest, NewPairInFullStoreEvictsPendingThenMilestoneThenFirst) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> changes;  // subject -> state in the full "sent" store
    std::string dropped;
  };
  const std::vector<Case> cases = {
      {"all sent: the first pair in key order", {}, "s00"},
      {"one milestone among them", {{"s40", "milestone"}}, "s40"},
      {"a pending beats an earlier milestone", {{"s10", "milestone"}, {"s50", "pending"}}, "s50"},
      {"the first of two pending", {{"s20", "pending"}, {"s30", "pending"}}, "s20"},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh full store, so the previous case's newcomer and victim do not
    // carry over.
    plant_full_store("sent");
    auto store = stored();
    // The subjects named in the cases already exist, so this changes states and leaves the count
    // at 64.
    for (const auto& [sub, state] : c.changes) store.entries["app_first_launch"][sub] = state;
    write_file(*serialize_activation_store(store));

    ASSERT_TRUE(set("onboarding_completed", "newcomer", "pending").ok()) << c.name;
    const auto after = stored();
    // One pair out and one in: 64 - 1 + 1 = 64.
    EXPECT_EQ(activation_pair_count(after), 64u) << c.name;
    EXPECT_FALSE(after.entries.at("app_first_launch").contains(c.dropped)) << c.name;
    EXPECT_EQ(after.entries.at("onboarding_completed").at("newcomer"), "pending") << c.name;
  }
}

// With all pairs pending, s00 would be the victim if an upgrade were mistaken for a new pair. Its
// survival shows that eviction depends on the pair being new, not just on the store being full.
TEST_F(ActivationStoreTest, UpgradingAPairInAFullStoreDropsNothing) {
  plant_full_store("pending");
  ASSERT_TRUE(set("app_first_launch", "s63", "sent").ok());
  const auto after = stored();
  EXPECT_EQ(activation_pair_count(after), 64u);
  EXPECT_EQ(after.entries.at("app_first_launch").at("s00"), "pending");
  EXPECT_EQ(after.entries.at("app_first_launch").at("s63"), "sent");
}

// Calls the eviction directly on 1 + 63 = 64 pairs. The lone pending pair goes, which leaves its
// event without subjects, so the event key must go too; 63 pairs remain because nothing is
// inserted here.
TEST_F(ActivationStoreTest, EvictionRemovesAnEventLeftEmpty) {
  ActivationStore store;
  store.entries["app_first_launch"]["only"] = "pending";
  for (int i = 0; i < 63; ++i) store.entries["onboarding_completed"][fmt::format("s{:02}", i)] = "sent";
  evict_for_new_activation_pair(store);
  EXPECT_FALSE(store.entries.contains("app_first_launch"));
  EXPECT_EQ(activation_pair_count(store), 63u);
}

// The event is checked first, then the subject, then the state: the last case is wrong in all
// three and reports the event. Matching is exact in case and spaces. A subject of 128 'x' passes
// and one of 129 fails; control characters are refused up to U+009F, while U+00A0 is accepted.
TEST_F(ActivationStoreTest, ArgumentsAreCheckedInOrder) {
  const std::string longest(128, 'x');
  struct Case {
    std::string event, sub, state, error;
  };
  const std::vector<Case> cases = {
      {"App_first_launch", "user", "sent", "unsupported activation event"},
      {"app_first_launch ", "user", "sent", "unsupported activation event"},
      {"app_first_launch", "", "sent", "invalid activation subject"},
      {"app_first_launch", longest + "x", "sent", "invalid activation subject"},
      {"app_first_launch", "a\tb", "sent", "invalid activation subject"},
      {"app_first_launch", "a\x7f", "sent", "invalid activation subject"},
      {"app_first_launch", "a\xc2\x85", "sent", "invalid activation subject"},  // U+0085
      {"app_first_launch", "a\xc2\x9f", "sent", "invalid activation subject"},  // U+009F
      {"app_first_launch", "a\xff", "sent", "invalid activation subject"},      // not UTF-8
      {"app_first_launch", "user", "Sent", "unsupported activation state"},
      {"app_first_launch", "user", "", "unsupported activation state"},
      {"bogus", "", "bogus", "unsupported activation event"},
  };
  for (const auto& c : cases) {
    auto reply = set(c.event, c.sub, c.state);
    ASSERT_FALSE(reply.ok()) << c.event << "/" << c.sub << "/" << c.state;
    EXPECT_EQ(reply.error(), c.error) << c.event << "/" << c.sub << "/" << c.state;
  }
  // Reading applies the same subject check as writing.
  EXPECT_EQ(get("onboarding_completed", "a\n").error(), "invalid activation subject");
  EXPECT_FALSE(fs::exists(file())) << "nothing refused was written";

  // The widest accepted subject, and characters just outside the control ranges.
  for (const std::string& sub : {longest, std::string("a b~"), std::string("a\xc2\xa0z"), std::string("пользователь")})
    EXPECT_TRUE(set("app_first_launch", sub, "sent").ok()) << sub;
}

// The texts fail at different depths: no JSON at all, entries of the wrong type, a state that is
// not a string, and a top level that is not an object. Unlike an unknown state text, a state of
// the wrong type discards the whole file.
TEST_F(ActivationStoreTest, DamagedFileReadsAsEmptyAndIsReplacedWhole) {
  auto& log = LogRecorder::installed();
  for (const std::string damaged : {"not json", R"({"entries": []})", R"({"entries": {"app_first_launch": {"u": 3}}})", "[]"}) {
    write_file(damaged);
    // Cleared for each text, and counted before the set below, so exactly one warning belongs to
    // this get.
    log.clear();
    EXPECT_EQ(get("app_first_launch", "u").value(), Json(nullptr)) << damaged;
    EXPECT_EQ(log.count_containing(log::Level::Warn, "analytics_activation: parse failed"), 1u) << damaged;
    EXPECT_EQ(log.count_containing(log::Level::Warn, file().string()), 1u) << "the path is a field";

    ASSERT_TRUE(set("app_first_launch", "u", "milestone").ok()) << damaged;
    // A count of 1 shows that set started from an empty store and kept nothing of the damaged
    // text.
    const auto after = stored();
    EXPECT_EQ(activation_pair_count(after), 1u) << damaged;
    EXPECT_EQ(after.entries.at("app_first_launch").at("u"), "milestone");
  }
}

TEST_F(ActivationStoreTest, UnreadableFileWarnsAndAFailedWriteSaysSoAndLeavesNoTemporary) {
  auto& log = LogRecorder::installed();
  fs::create_directories(file());  // a folder where the file belongs: reading and renaming fail
  log.clear();
  EXPECT_EQ(get("app_first_launch", "u").value(), Json(nullptr));
  EXPECT_EQ(log.count_containing(log::Level::Warn, "analytics_activation: read failed"), 1u);

  // The failed read alone does not stop set: it carries on to the write, and the error reported is
  // that of the write.
  auto reply = set("app_first_launch", "u", "sent");
  ASSERT_FALSE(reply.ok());
  EXPECT_TRUE(reply.error().starts_with("analytics_activation atomic write failed: ")) << reply.error();
  EXPECT_FALSE(fs::exists(config_dir() / "analytics_activation.json.tmp"));
}

TEST_F(ActivationStoreTest, ConfigFolderIsCreatedOrItsFailureReported) {
  ASSERT_TRUE(set("app_first_launch", "u", "sent").ok());
  EXPECT_TRUE(fs::is_regular_file(file())) << "the folder was created with its parents";

  // The folder has to go first, because a file cannot be created under the name of an existing
  // directory. Creating the config folder then fails, for get as well as for set.
  fs::remove_all(config_dir());
  std::ofstream(config_dir()) << "a file where the folder belongs";
  auto reply = get("app_first_launch", "u");
  ASSERT_FALSE(reply.ok());
  EXPECT_TRUE(reply.error().starts_with("mkdir app_config_dir: ")) << reply.error();
  // The folder is resolved before the arguments are looked at.
  EXPECT_TRUE(set("bogus", "u", "sent").error().starts_with("mkdir app_config_dir: "));
}

}  // namespace
}  // namespace briva::account

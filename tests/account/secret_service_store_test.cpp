// The credential store against a real Secret Service (gnome-keyring on a
// private D-Bus session). GIO keeps one session-bus connection per process,
// so each scenario runs in a forked child that has never touched D-Bus; the
// child reports what went wrong on stderr and exits 0 only when all is well.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "account/token_store.hpp"
#include "platform/linux/secret_service_store.hpp"
#include "private_secret_service.hpp"

namespace briva::account {
namespace {

using Collection = platform::SecretServiceStore::Collection;

// Collects failures as text, because a gtest expectation that fails in the forked child would not
// be recorded in the parent. The parent judges by exit code and stderr alone, so each scenario
// must end with finish().
class Problems {
 public:
  template <class T, class U>
  void expect_eq(const T& actual, const U& expected, const std::string& what) {
    if (!(actual == expected)) {
      std::ostringstream out;
      out << what << ": got " << ::testing::PrintToString(actual) << ", expected " << ::testing::PrintToString(expected);
      list_.push_back(out.str());
    }
  }
  void expect(bool condition, const std::string& what) {
    if (!condition) list_.push_back(what);
  }
  [[noreturn]] void finish() {
    for (const auto& problem : list_) std::fprintf(stderr, "problem: %s\n", problem.c_str());
    std::fprintf(stderr, list_.empty() ? "scenario ok\n" : "scenario failed\n");
    // std::_Exit need not flush stdio buffers. It also skips exit handlers and static destructors,
    // and the stack isn't unwound, so the child's copy of PrivateSecretService never stops the
    // daemons that the parent still owns.
    std::fflush(stderr);
    std::_Exit(list_.empty() ? 0 : 1);
  }

 private:
  std::vector<std::string> list_;
};

// An error becomes a one-element list, so the comparison with the expected labels fails and prints
// the reason. Sorting makes the comparison independent of the order the service returns.
std::vector<std::string> sorted_labels(platform::SecretServiceStore& store) {
  auto labels = store.item_labels();
  if (!labels) return {"<error: " + labels.error().text + ">"};
  auto list = labels.value();
  std::sort(list.begin(), list.end());
  return list;
}

// A bundle whose JSON needs three parts.
TokenBundle three_part_bundle() {
  TokenBundle bundle;
  // The token texts come to 1202 + 800 + 400 = 2402 bytes before any JSON around them. The access
  // token ends in a two-byte UTF-8 letter, so non-ASCII text has to survive the round trip too.
  bundle.access_token = std::string(1200, 'a') + "\xD1\x8F";
  bundle.refresh_token = std::string(800, 'r');
  bundle.expires_at = 1'700'000'000;
  bundle.id_token = std::string(400, 'i');
  return bundle;
}

// Save, read and clear a three-part bundle; nothing else may stay behind.
void round_trip(Problems& problems, Collection expected_collection) {
  // The saving store stays in use for the erase, while the read back goes through a second one.
  // The collection is checked after the save, when the store has had to choose one.
  auto store = std::make_shared<platform::SecretServiceStore>(platform::SecretServiceStore::Options{});
  const auto bundle = three_part_bundle();
  auto saved = write_stored_bundle(*store, bundle);
  problems.expect(saved.ok(), "save: " + (saved.ok() ? std::string() : saved.error()));
  problems.expect_eq(store->collection_in_use(), expected_collection, "collection");
  // Four items: three numbered parts and the counter, whose text "3" is checked next.
  problems.expect_eq(sorted_labels(*store),
                     std::vector<std::string>{"briva-assistant/kc-tokens", "briva-assistant/kc-tokens-0", "briva-assistant/kc-tokens-1",
                                              "briva-assistant/kc-tokens-2"},
                     "items after save");
  auto counter = store->open(kTokenService, kTokenCounterAccount).value()->get_password();
  problems.expect(counter.ok() && counter.value() == "3", "counter reads 3");

  // A fresh store (as after a restart of the program) reads the same bundle.
  platform::SecretServiceStore reader(platform::SecretServiceStore::Options{});
  auto read = read_stored_bundle(reader);
  problems.expect(read.ok() && read.value() == std::optional<TokenBundle>(bundle), "read back");

  auto erased = erase_stored_bundle(*store);
  problems.expect(erased.ok(), "erase: " + (erased.ok() ? std::string() : erased.error()));
  // The counter has to go together with the parts; an empty list proves both.
  problems.expect_eq(sorted_labels(*store), std::vector<std::string>{}, "items after erase");
  // A cleared part must read as missing, not as a failure of the service. Reading the whole bundle
  // then succeeds with no value, which is how "signed out" differs from an error.
  auto gone = store->open(kTokenService, token_part_account(0)).value()->get_password();
  problems.expect(!gone.ok() && gone.error().no_entry(), "a cleared part reads as no entry");
  auto after = read_stored_bundle(*store);
  problems.expect(after.ok() && !after.value().has_value(), "signed out after erase");
}

TEST(SecretServiceStore, UnlockedKeyringHoldsTheSessionInTheDefaultCollection) {
  testing::PrivateSecretService service(testing::PrivateSecretService::Keyring::Unlocked);
  service.export_environment();
  // The daemons and the environment are set up in the parent, which itself makes no call to the
  // store. The block runs in the child, which inherits the private bus address and opens its own
  // connection.
  EXPECT_EXIT(
      {
        Problems problems;
        round_trip(problems, Collection::Default);
        problems.finish();
      },
      ::testing::ExitedWithCode(0), "scenario ok");
}

TEST(SecretServiceStore, WithoutADefaultKeyringTheSessionCollectionIsUsedAndNothingReachesTheDisk) {
  testing::PrivateSecretService service(testing::PrivateSecretService::Keyring::Absent);
  service.export_environment();
  EXPECT_EXIT(
      {
        Problems problems;
        round_trip(problems, Collection::Session);
        problems.finish();
      },
      ::testing::ExitedWithCode(0), "scenario ok");
  // Checked in the parent after the child has ended. The list is also empty if the keyring folder
  // was never created.
  EXPECT_EQ(service.keyring_files(), std::vector<std::string>{});
}

TEST(SecretServiceStore, ALockedKeyringIsLeftAloneWithoutAPrompt) {
  testing::PrivateSecretService service(testing::PrivateSecretService::Keyring::Locked);
  service.export_environment();
  const auto files_before = service.keyring_files();
  // Without this check the comparison at the end would also pass with no keyring there at all, and
  // would prove nothing about a locked one.
  ASSERT_NE(std::find(files_before.begin(), files_before.end(), "login.keyring"), files_before.end()) << "the scenario needs a keyring file";
  // The 4 s limit covers the whole round trip. A call that waited for a password prompt would
  // hang, since nobody answers one here.
  EXPECT_EXIT(
      {
        Problems problems;
        const auto started = std::chrono::steady_clock::now();
        round_trip(problems, Collection::Session);
        problems.expect(std::chrono::steady_clock::now() - started < std::chrono::seconds(4), "no call waited for a prompt");
        problems.finish();
      },
      ::testing::ExitedWithCode(0), "scenario ok");
  // The same file names as before: the session went to the other collection and no new keyring
  // file appeared.
  EXPECT_EQ(service.keyring_files(), files_before);
}

TEST(SecretServiceStore, NoSecretServiceFailsFastWithAClearText) {
  testing::PrivateSecretService bus_only(testing::PrivateSecretService::Keyring::None);
  bus_only.export_environment();
  // Ends in finish() and so never returns, which lets it serve as the whole statement of
  // EXPECT_EXIT. It runs twice, each time in a new child with the bus address of that moment.
  const auto check_unreachable = [] {
    Problems problems;
    platform::SecretServiceStore store(platform::SecretServiceStore::Options{});
    const auto started = std::chrono::steady_clock::now();
    auto opened = store.open(kTokenService, kTokenCounterAccount);
    problems.expect(!opened.ok(), "open fails");
    if (!opened.ok()) {
      // An unreachable service must not look like a missing entry, which would read as "signed
      // out".
      problems.expect(!opened.error().no_entry(), "not a missing entry");
      problems.expect(opened.error().text.rfind("Secret Service unreachable: ", 0) == 0, "text: " + opened.error().text);
    }
    // The same failure through the token store: its own prefix comes first and the store's text
    // follows. rfind with position 0 tests for a prefix, so the system's wording after it is left
    // open.
    auto read = read_stored_bundle(store);
    problems.expect(!read.ok() && read.error().rfind("хранилище ключей: Secret Service unreachable: ", 0) == 0,
                    "read text: " + (read.ok() ? std::string("ok") : read.error()));
    problems.expect(std::chrono::steady_clock::now() - started < std::chrono::seconds(2), "fails fast");
    problems.finish();
  };
  // A bus with nothing that provides the Secret Service.
  EXPECT_EXIT(check_unreachable(), ::testing::ExitedWithCode(0), "scenario ok");
  // No bus at all.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  // The variable was changed in the parent before this fork, so the new child sees an address
  // where no socket exists. The private bus still runs but isn't used.
  EXPECT_EXIT(check_unreachable(), ::testing::ExitedWithCode(0), "scenario ok");
}

}  // namespace
}  // namespace briva::account

// The session in the credential store: its JSON form, the parts and the
// counter, and what each failing step reports.
#include <gtest/gtest.h>

#include "account/token_store.hpp"
#include "base/utf8_text.hpp"
#include "fake_credential_store.hpp"

namespace briva::account {
namespace {

using platform::CredentialError;
using testing::FakeCredentialStore;
using Op = FakeCredentialStore::Op;

// A bundle whose stored JSON is exactly `scalars` Unicode scalar values
// long, most of them two-byte letters, so bytes and characters differ.
TokenBundle bundle_of_length(std::size_t scalars) {
  // With the token empty this JSON is 80 scalars long, so bundle_of_length(1000) appends 920
  // letters. Each letter adds one scalar and two bytes. A request below 80 appends nothing and
  // gets the 80-scalar bundle back.
  TokenBundle bundle{"", std::nullopt, 1'700'000'000, std::nullopt};
  const auto base = scalar_count(stored_bundle_json(bundle).value());
  for (std::size_t i = base; i < scalars; ++i) bundle.access_token += "\xD1\x8F";  // я
  return bundle;
}

std::shared_ptr<FakeCredentialStore> new_store() { return std::make_shared<FakeCredentialStore>(); }

TEST(StoredBundle, JsonFormIsCompactOrderedAndTolerant) {
  EXPECT_EQ(stored_bundle_json({"a", std::nullopt, 5, std::nullopt}).value(),
            R"({"access_token":"a","refresh_token":null,"expires_at":5,"id_token":null})");
  EXPECT_EQ(stored_bundle_json({"a", "r", 5, "i"}).value(), R"({"access_token":"a","refresh_token":"r","expires_at":5,"id_token":"i"})");
  // A byte that is not UTF-8 makes encoding fail as a whole; it is not replaced or dropped, so a
  // damaged token cannot be stored as a different one.
  EXPECT_FALSE(stored_bundle_json({"bad\xFF", std::nullopt, 5, std::nullopt}).ok());

  // Reading accepts keys in another order, skips unknown ones and takes an absent optional token
  // as null.
  EXPECT_EQ(parse_stored_bundle(R"({"expires_at":7,"access_token":"a","extra":[1]})"), (TokenBundle{"a", std::nullopt, 7, std::nullopt}));
  // Both access_token and expires_at are required, and the expiry must be a whole number that is
  // not negative. An optional token of the wrong type spoils the whole bundle instead of being
  // read as absent.
  for (const char* unreadable : {R"({"expires_at":7})", R"({"access_token":"a"})", R"({"access_token":"a","expires_at":-1})",
                                 R"({"access_token":"a","expires_at":1.5})", R"({"access_token":"a","expires_at":7,"refresh_token":3})",
                                 "[]", "", "{"}) {
    EXPECT_EQ(parse_stored_bundle(unreadable), std::nullopt) << unreadable;
  }
}

TEST(StoredBundle, PartsAreCutAtOneThousandScalarValues) {
  for (std::size_t length : {1000u, 1001u, 2000u, 2001u}) {
    auto store = new_store();
    const auto bundle = bundle_of_length(length);
    ASSERT_TRUE(write_stored_bundle(*store, bundle).ok());
    // Rounds up: 1000 gives 1 part, 1001 and 2000 give 2, 2001 gives 3. The entry count is one
    // higher because the counter has its own entry.
    const auto expected_parts = (length + 999) / 1000;
    auto entries = store->entries();
    EXPECT_EQ(entries["kc-tokens"], std::to_string(expected_parts)) << length;
    EXPECT_EQ(entries.size(), expected_parts + 1) << length;
    EXPECT_EQ(scalar_count(entries["kc-tokens-0"]), 1000u) << length;
    EXPECT_GT(entries["kc-tokens-0"].size(), 1000u) << "the fixture must have multi-byte letters";
    EXPECT_EQ(read_stored_bundle(*store).value(), std::optional<TokenBundle>(bundle)) << length;
  }
}

// 64001 scalars need 65 parts, one over the limit. The empty call list shows that the size is
// checked before the store is even opened, so a refused save leaves an existing session alone.
// Exactly 64000 still fits.
TEST(StoredBundle, SixtyFivePartsAreRefusedBeforeAnythingIsWritten) {
  auto store = new_store();
  auto written = write_stored_bundle(*store, bundle_of_length(64 * 1000 + 1));
  EXPECT_EQ(written.error(), "токен слишком большой: 65 частей > лимит 64");
  EXPECT_TRUE(store->calls().empty());
  EXPECT_TRUE(write_stored_bundle(*store, bundle_of_length(64 * 1000)).ok());
  EXPECT_EQ(store->value("kc-tokens"), "64");
}

TEST(StoredBundle, AShorterSaveRemovesTheStaleParts) {
  auto store = new_store();
  ASSERT_TRUE(write_stored_bundle(*store, bundle_of_length(4500)).ok());
  // 4500 scalars make five parts, plus the counter.
  ASSERT_EQ(store->entries().size(), 6u);
  // A deletion that fails for another reason does not stop the sweep.
  store->fail("kc-tokens-2", Op::Delete, CredentialError::other("busy"), 1);
  const auto shorter = bundle_of_length(1500);
  ASSERT_TRUE(write_stored_bundle(*store, shorter).ok());
  auto entries = store->entries();
  EXPECT_EQ(entries["kc-tokens"], "2");
  // The leftover part does no harm: the counter says 2, so reading joins parts 0 and 1 and does
  // not look at part 2.
  EXPECT_TRUE(entries.count("kc-tokens-2")) << "the part whose deletion failed stays";
  EXPECT_FALSE(entries.count("kc-tokens-3"));
  EXPECT_FALSE(entries.count("kc-tokens-4"));
  EXPECT_EQ(read_stored_bundle(*store).value(), std::optional<TokenBundle>(shorter));
}

TEST(StoredBundle, CounterForms) {
  // 2500 scalars make three parts, so 3 is the one count that gives back complete JSON.
  const TokenBundle bundle = bundle_of_length(2500);
  auto store = new_store();
  ASSERT_TRUE(write_stored_bundle(*store, bundle).ok());
  struct Case {
    std::string counter;
    bool signed_in;
  };
  // Surrounding whitespace and a leading plus are accepted. With "2" the joined text breaks off in
  // the middle of the JSON, with "0" there is nothing to join, 65 is over the part limit and the
  // long row of nines overflows. These cases read as signed out, not as errors, so a damaged
  // counter leads to a new sign-in.
  const std::vector<Case> cases = {{"3", true},   {"+3", true},  {"3 ", true},  {" \t3\n", true}, {"-1", false}, {"65", false},
                                   {"2", false},  {"0", false},  {"", false},   {"+", false},     {"3a", false}, {"0x3", false},
                                   {"99999999999999999999999", false}};
  for (const auto& c : cases) {
    store->put("kc-tokens", c.counter);
    auto read = read_stored_bundle(*store);
    ASSERT_TRUE(read.ok()) << c.counter;
    EXPECT_EQ(read.value().has_value(), c.signed_in) << "counter \"" << c.counter << "\"";
  }
  EXPECT_EQ(parse_token_counter("+3"), 3u);
  // A minus sign is refused even where the value would be zero.
  EXPECT_EQ(parse_token_counter("-0"), std::nullopt);
}

TEST(StoredBundle, MissingChunksReadAsSignedOut) {
  auto store = new_store();
  EXPECT_EQ(read_stored_bundle(*store).value(), std::nullopt);  // no counter
  ASSERT_TRUE(write_stored_bundle(*store, bundle_of_length(2500)).ok());
  auto entry = store->open("briva-assistant", "kc-tokens-1");
  ASSERT_TRUE(entry.value()->delete_credential().ok());
  // The counter still promises three parts. A part that is not found means signed out, while other
  // store errors are reported as failures, as the next test shows.
  EXPECT_EQ(read_stored_bundle(*store).value(), std::nullopt);
  store->put("kc-tokens-1", "\x01");  // a control character cannot stand in JSON
  EXPECT_EQ(read_stored_bundle(*store).value(), std::nullopt);
}

TEST(StoredBundle, ReadFailureTextsNameTheStep) {
  struct Case {
    const char* name;
    std::string account;
    Op op;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"open counter", "kc-tokens", Op::Open, "хранилище ключей: E"},
      {"read counter", "kc-tokens", Op::Get, "чтение сессии: E"},
      {"open part", "kc-tokens-1", Op::Open, "хранилище ключей (часть 1): E"},
      {"read part", "kc-tokens-1", Op::Get, "чтение сессии (часть 1): E"},
  };
  for (const auto& c : cases) {
    // A fresh store for each case keeps an injected failure from leaking into the next one.
    auto store = new_store();
    ASSERT_TRUE(write_stored_bundle(*store, bundle_of_length(2500)).ok());
    store->fail(c.account, c.op, CredentialError::other("E"));
    auto read = read_stored_bundle(*store);
    ASSERT_FALSE(read.ok()) << c.name;
    EXPECT_EQ(read.error(), c.expected) << c.name;
  }
}

TEST(StoredBundle, SaveFailureTextsNameTheStepAndNeverLeaveAMixture) {
  struct Case {
    const char* name;
    std::string account;
    Op op;
    int skip;
    std::string expected;
  };
  // The cases follow the order of a save: open the counter, set it to zero, write the parts, then
  // set the real count. The last case skips one Set on the counter, so the zero goes through and
  // the final count fails.
  const std::vector<Case> cases = {
      {"open counter", "kc-tokens", Op::Open, 0, "хранилище ключей: E"},
      {"write zero", "kc-tokens", Op::Set, 0, "не удалось сохранить вход: E"},
      {"open part", "kc-tokens-0", Op::Open, 0, "хранилище ключей (часть 0): E"},
      {"write part", "kc-tokens-1", Op::Set, 0, "не удалось сохранить вход (часть 1): E"},
      {"write count", "kc-tokens", Op::Set, 1, "не удалось сохранить вход: E"},
  };
  const auto old_bundle = bundle_of_length(1200);
  for (const auto& c : cases) {
    auto store = new_store();
    ASSERT_TRUE(write_stored_bundle(*store, old_bundle).ok());
    // The failure is used up by the save, so the read below sees the store without it.
    store->fail(c.account, c.op, CredentialError::other("E"), 1, c.skip);
    auto saved = write_stored_bundle(*store, bundle_of_length(2500));
    ASSERT_FALSE(saved.ok()) << c.name;
    EXPECT_EQ(saved.error(), c.expected) << c.name;
    // Either the old session, untouched, or a store that reads as signed out.
    auto read = read_stored_bundle(*store);
    ASSERT_TRUE(read.ok()) << c.name;
    // If the save stops before the zero is written, the old two-part session is still whole. Once
    // the zero is in, new and old parts may lie side by side, for example after part 1 fails, but
    // the zero count hides them.
    EXPECT_TRUE(!read.value() || *read.value() == old_bundle) << c.name;
  }
}

TEST(StoredBundle, EraseGoesOnPastGapsAndFailures) {
  auto store = new_store();
  ASSERT_TRUE(write_stored_bundle(*store, bundle_of_length(2500)).ok());
  // Fragments left above a gap by some earlier, interrupted clear.
  store->put("kc-tokens-5", "fragment");
  store->put("kc-tokens-63", "fragment");
  store->fail("kc-tokens-1", Op::Delete, CredentialError::other("busy"), 1);
  store->fail("kc-tokens-7", Op::Open, CredentialError::other("cannot open"), 1);
  store->fail("kc-tokens", Op::Delete, CredentialError::other("locked"), 1);
  auto erased = erase_stored_bundle(*store);
  // Part 7 could not be opened, yet the text leaves it out; the two failed deletions are listed in
  // sweep order, with the counter last. Parts 5 and 63 are gone although the counter said three,
  // so the sweep runs over the whole range of part numbers.
  EXPECT_EQ(erased.error(), "выход из сессии не завершён: часть 1: busy; счётчик: locked");
  auto left = store->entries();
  EXPECT_EQ(left.size(), 2u);
  EXPECT_TRUE(left.count("kc-tokens-1") && left.count("kc-tokens"));

  ASSERT_TRUE(erase_stored_bundle(*store).ok());
  EXPECT_TRUE(store->entries().empty());
  EXPECT_TRUE(erase_stored_bundle(*store).ok()) << "erasing nothing succeeds";

  // Failing to open the counter gives the plain store error, without the prefix for an unfinished
  // sign-out.
  store->fail("kc-tokens", Op::Open, CredentialError::other("gone"));
  EXPECT_EQ(erase_stored_bundle(*store).error(), "хранилище ключей: gone");
}

TEST(StoredSession, CacheFillsOnFirstReadAndClearEmptiesEverything) {
  auto store = new_store();
  AuthDeps deps;
  deps.credentials = store;
  AuthRuntime runtime(deps);
  const TokenBundle bundle{"at", "rt", 100, std::nullopt};
  ASSERT_TRUE(write_stored_bundle(*store, bundle).ok());

  EXPECT_EQ(load_token_bundle(runtime).value(), std::optional<TokenBundle>(bundle));
  store->clear_calls();
  // The put bypasses the call log, so an empty log after the next load proves that the store was
  // not consulted. Reading it would have given signed out.
  store->put("kc-tokens", "garbage");
  EXPECT_EQ(load_token_bundle(runtime).value(), std::optional<TokenBundle>(bundle)) << "served from memory";
  EXPECT_TRUE(store->calls().empty());

  {
    // The inner scope releases the lock before clear_stored_session empties the same cache.
    auto lock = runtime.lock_user_claims_cache();
    runtime.user_claims_cache = UserClaimsEntry{AuthUser{"sub"}, "at", 1};
  }
  ASSERT_TRUE(clear_stored_session(runtime).ok());
  EXPECT_FALSE(runtime.cached_bundle().has_value());
  EXPECT_FALSE(runtime.user_claims_cache.has_value());
  // The counter still holds "garbage" when the clear starts, so the parts must be found without
  // its help.
  EXPECT_TRUE(store->entries().empty());
  EXPECT_EQ(load_token_bundle(runtime).value(), std::nullopt);
}

}  // namespace
}  // namespace briva::account

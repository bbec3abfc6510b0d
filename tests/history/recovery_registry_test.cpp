// Opening journals through the registry: paths, the per-owner key in the
// credential store, one shared object per journal, deleted owners.
#include <openssl/evp.h>

#include <barrier>
#include <thread>

#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "history/recovery_key.hpp"
#include "history/recovery_paths.hpp"
#include "history/recovery_registry.hpp"
#include "journal_test_support.hpp"
#include "support/test_shell.hpp"

namespace briva::testing {
namespace {

using history::RecoveryRegistry;

constexpr const char* kMeeting = "0b8e3c1a-5d2f-4e6a-9b1c-7d8e9f0a1b2c";
constexpr const char* kOwner = "user-sub-1";
// The tests read and plant keys in the store under this service name, with the owner hash as the
// account. It has to equal the name the registry uses, or their lookups would miss the registry's
// entry.
constexpr const char* kService = "briva-assistant-meeting-recovery";

// Gives each test its own folder, in-memory credential store and registry, so no key or open
// journal carries over. The registry is declared last because it is built from the other three
// members, which C++ initialises in declaration order.
class RecoveryRegistryTest : public ::testing::Test {
 protected:
  // Rebuilds the expected path by hand instead of asking the registry, so a changed folder layout
  // shows up as a failing test.
  std::filesystem::path folder(const std::string& owner) const {
    return dir_.path() / "data" / "meeting-recovery-v1" / history::recovery_owner_hash(owner);
  }

  TempDir dir_;
  std::shared_ptr<MemoryCredentialStore> store_ = std::make_shared<MemoryCredentialStore>();
  TestIo io_;
  RecoveryRegistry registry_{{std::make_shared<TempPaths>(dir_.path()), store_, io_.io()}};
};

// Fixed values guard the on-disk layout: the hash names both the owner's folder and the account in
// the credential store, so a different hash would make existing journals and keys unreachable.
TEST_F(RecoveryRegistryTest, OwnerHashIsLowerCaseHexSha256) {
  EXPECT_EQ(history::recovery_owner_hash("test"), "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");
  EXPECT_EQ(history::recovery_owner_hash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(RecoveryRegistryTest, FirstOpenCreatesFileAndKeyAndLaterOpensShareTheObject) {
  auto first = history::open_recovery_journal(registry_, kOwner, kMeeting);
  ASSERT_TRUE(first) << first.error();
  const auto file = folder(kOwner) / (std::string(kMeeting) + ".journal");
  EXPECT_TRUE(std::filesystem::exists(file));
  // Opening alone writes nothing into the file, so a journal without records is zero bytes long.
  EXPECT_EQ(std::filesystem::file_size(file), 0u);
  EXPECT_EQ((*first)->identity(), history::recovery_owner_hash(kOwner) + "/" + kMeeting);

  const auto stored = store_->get(kService, history::recovery_owner_hash(kOwner));
  ASSERT_TRUE(stored);
  // A 32-byte key takes 44 characters: ten groups of three bytes give 40, and the last two bytes
  // give three more and one padding sign.
  EXPECT_EQ(stored->size(), 44u);
  auto decoded = decode_base64_standard(*stored);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->size(), 32u);
  EXPECT_TRUE(std::equal(decoded->begin(), decoded->end(), reinterpret_cast<const char*>((*first)->lock()->key.bytes.data())));

  // Read after the test's own get, so the second open is the only thing that could raise the
  // count.
  const int calls = store_->calls();
  auto second = history::open_recovery_journal(registry_, kOwner, kMeeting);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->get(), first->get());
  EXPECT_EQ(store_->calls(), calls) << "the store is not asked again";
  EXPECT_EQ(registry_.open_journals().size(), 1u);
}

TEST_F(RecoveryRegistryTest, AKeyIsCreatedOnceAndSharedByTheOwnersJournals) {
  ASSERT_TRUE(history::open_recovery_journal(registry_, kOwner, kMeeting));
  ASSERT_TRUE(history::open_recovery_journal(registry_, kOwner, "11111111-2222-3333-4444-555555555555"));
  // Two journals but one save: the second open has to find the key the first one stored. A fresh
  // key per journal would overwrite it and cut off the earlier journal.
  EXPECT_EQ(store_->sets(), 1);
}

// Upper-case hex digits are accepted and the id goes into the file name as given. The same id in
// two cases is therefore not folded into one name.
TEST_F(RecoveryRegistryTest, MeetingIdsMustBeCanonicalUuidsAndKeepTheirCase) {
  const std::string upper = "0B8E3C1A-5D2F-4E6A-9B1C-7D8E9F0A1B2C";
  ASSERT_TRUE(history::open_recovery_journal(registry_, kOwner, upper));
  EXPECT_TRUE(std::filesystem::exists(folder(kOwner) / (upper + ".journal")));

  // The second entry has the right length of 36 but lacks a hyphen, so length alone can't be the
  // test. Others are one character short, one too long, or end in a letter that isn't hex. The
  // path shows why the id is checked before it becomes a file name.
  for (const std::string bad : {"{0b8e3c1a-5d2f-4e6a-9b1c-7d8e9f0a1b2c}", "0b8e3c1a5d2f-4e6a-9b1c-7d8e9f0a1b2cd", "0b8e3c1a-5d2f-4e6a-9b1c-7d8e9f0a1b2",
                                "0b8e3c1a-5d2f-4e6a-9b1c-7d8e9f0a1b2c0", "0b8e3c1a-5d2f-4e6a-9b1c-7d8e9f0a1b2g", "../../../../etc/passwd-aaaaaaaaaaaaaaa", ""}) {
    SCOPED_TRACE(bad);
    const auto opened = history::open_recovery_journal(registry_, kOwner, bad);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "invalid recovery meeting");
    EXPECT_EQ(history::journal_exists(registry_, kOwner, bad).error(), "invalid recovery meeting");
  }
}

TEST_F(RecoveryRegistryTest, OnlyExistingFindsNothingAndCreatesNoFile) {
  // The last argument asks for existing journals only. The result then has three outcomes: an
  // error, success with an empty handle when there is no file, and success with a journal. Callers
  // need to test both levels.
  auto loaded = history::load_recovery_journal(registry_, kOwner, kMeeting, true);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_FALSE(loaded.value());
  EXPECT_TRUE(std::filesystem::is_directory(folder(kOwner))) << "the owner folder is still created";
  EXPECT_TRUE(std::filesystem::is_empty(folder(kOwner)));
  // With no journal to read, the key isn't needed, so a mere lookup must neither contact the
  // credential store nor create a key.
  EXPECT_EQ(store_->calls(), 0);

  auto exists = history::journal_exists(registry_, kOwner, kMeeting);
  ASSERT_TRUE(exists);
  EXPECT_FALSE(exists.value());
  ASSERT_TRUE(history::open_recovery_journal(registry_, kOwner, kMeeting));
  EXPECT_TRUE(history::journal_exists(registry_, kOwner, kMeeting).value());
  auto found = history::load_recovery_journal(registry_, kOwner, kMeeting, true);
  ASSERT_TRUE(found && found.value());
}

TEST_F(RecoveryRegistryTest, OwnersHaveTheirOwnKeysAndCannotReadEachOthersJournals) {
  auto mine = history::open_recovery_journal(registry_, "owner-a", kMeeting);
  ASSERT_TRUE(mine);
  {
    // The block ends the lock as soon as the record is written, before the file is copied below.
    // The record matters because it gives the copy content that has to authenticate.
    auto journal = (*mine)->lock();
    ASSERT_TRUE(history::append_recovery_record(*journal, checkpoint(12)));
  }
  // Opening another meeting gives owner-b a folder, which copy_file needs, and a key of its own.
  // The copied journal then fails because it was written under a different key, not because
  // owner-b has none.
  ASSERT_TRUE(history::open_recovery_journal(registry_, "owner-b", "11111111-2222-3333-4444-555555555555"));
  EXPECT_NE(store_->get(kService, history::recovery_owner_hash("owner-a")), store_->get(kService, history::recovery_owner_hash("owner-b")));

  std::filesystem::copy_file(folder("owner-a") / (std::string(kMeeting) + ".journal"), folder("owner-b") / (std::string(kMeeting) + ".journal"));
  const auto stolen = history::open_recovery_journal(registry_, "owner-b", kMeeting);
  ASSERT_FALSE(stolen);
  EXPECT_EQ(stolen.error(), "recovery journal authentication failed");
  // A failed open registers nothing.
  EXPECT_EQ(registry_.open_journals().size(), 2u);
}

TEST_F(RecoveryRegistryTest, KeyStoreFailuresAreReportedAndRegisterNothing) {
  const auto account = history::recovery_owner_hash(kOwner);
  struct Case {
    const char* name;
    std::function<void()> arm;
    std::string expected;
  };
  // The order matters, because a value planted with put stays in the store. The first three cases
  // need a store without a key, as a save is tried only when none is found. Errors on reaching or
  // reading the store get a prefix, while a failed save passes its own text through.
  const Case cases[] = {
      {"store unreachable", [&] { store_->open_failure = platform::CredentialError::other("Cannot autolaunch D-Bus"); },
       "recovery key store unavailable: Cannot autolaunch D-Bus"},
      {"read fails", [&] { store_->get_failure = platform::CredentialError::other("locked"); }, "recovery key store unavailable: locked"},
      {"save fails", [&] { store_->set_failure = platform::CredentialError::other("collection is read-only"); }, "collection is read-only"},
      {"stored value not base64", [&] { store_->put(kService, account, "not base64!"); }, ""},
      {"stored key of 31 bytes", [&] { store_->put(kService, account, encode_base64_standard(std::string(31, 'k'))); },
       "invalid recovery key size"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A failure armed by the previous case would otherwise stay in force and hide the one under
    // test.
    store_->open_failure.reset();
    store_->get_failure.reset();
    store_->set_failure.reset();
    c.arm();
    const auto opened = history::open_recovery_journal(registry_, kOwner, kMeeting);
    ASSERT_FALSE(opened);
    // An empty expectation stands for a looser check: the message has to mention base64, whatever
    // its exact wording.
    if (c.expected.empty()) {
      EXPECT_NE(opened.error().find("base64"), std::string::npos) << opened.error();
    } else {
      EXPECT_EQ(opened.error(), c.expected);
    }
    EXPECT_TRUE(registry_.open_journals().empty());
  }
}

TEST_F(RecoveryRegistryTest, StrictBase64Decoding) {
  EXPECT_EQ(decode_base64_standard("aGVsbG8=").value(), "hello");
  EXPECT_EQ(decode_base64_standard("aGVsbG8h").value(), "hello!");
  EXPECT_EQ(decode_base64_standard("aGVsbA==").value(), "hell");
  // In order: missing padding, leftover bits that aren't zero, padding in the middle, a character
  // from the URL-safe alphabet, padding alone, and data after padding. A lenient decoder would
  // read "aGVsbG9=" as "hello" too, giving one value two spellings.
  for (const auto& bad : {"aGVsbG8", "aGVsbG9=", "aGVs=G8=", "aGVsbG8-", "====", "aGVsbA==aGVs"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(decode_base64_standard(bad));
  }
  // Lengths 0 to 3 cover every padding case, and 31 and 32 surround the key size. The byte 0xfe
  // encodes to groups such as "/v7+", so both special characters of the standard alphabet are
  // exercised.
  for (const std::size_t n : {0u, 1u, 2u, 3u, 31u, 32u}) {
    const std::string bytes(n, '\xfe');
    EXPECT_EQ(decode_base64_standard(encode_base64_standard(bytes)).value(), bytes);
  }
}

TEST_F(RecoveryRegistryTest, ConcurrentFirstOpensShareOneObject) {
  constexpr int kThreads = 8;
  std::barrier start(kThreads);
  std::vector<history::RecoveryJournalHandle> handles(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // Holds all eight threads until the last has started, so the first opens really overlap
      // instead of running one after another.
      start.arrive_and_wait();
      auto opened = history::open_recovery_journal(registry_, kOwner, kMeeting);
      // Threads write to separate elements of a vector whose size is fixed, so no lock is needed.
      // A failed open leaves its handle empty, which the check after the join catches on the main
      // thread.
      if (opened) handles[static_cast<std::size_t>(i)] = *opened;
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& handle : handles) {
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle.get(), handles[0].get());
  }
  EXPECT_EQ(store_->sets(), 1);
}

// Marking an owner deleted acts on that owner alone, although both owners use the same meeting id
// here. Later opens are refused in both modes, so even a lookup of an existing file gets the error
// and not an empty result.
TEST_F(RecoveryRegistryTest, DeletedOwnerOpensNothingAndLosesItsOpenJournals) {
  ASSERT_TRUE(history::open_recovery_journal(registry_, kOwner, kMeeting));
  ASSERT_TRUE(history::open_recovery_journal(registry_, "someone-else", kMeeting));
  history::mark_recovery_owner_deleted(registry_, kOwner);

  EXPECT_TRUE(history::recovery_owner_deleted(registry_, kOwner));
  EXPECT_EQ(registry_.open_journals().size(), 1u);
  for (const bool only_existing : {false, true}) {
    const auto opened = history::load_recovery_journal(registry_, kOwner, kMeeting, only_existing);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "recovery owner was deleted");
  }
  EXPECT_TRUE(history::open_recovery_journal(registry_, "someone-else", kMeeting));
}

TEST_F(RecoveryRegistryTest, ForgottenJournalIsReadAgainOnTheNextOpen) {
  auto first = history::open_recovery_journal(registry_, kOwner, kMeeting);
  ASSERT_TRUE(first);
  ASSERT_TRUE(history::append_recovery_record(*(*first)->lock(), checkpoint(33, true)));
  EXPECT_TRUE((*first)->holds_durable_finish_intent());
  // The return value tells whether there was an open journal to forget, so the second call reports
  // false.
  EXPECT_TRUE(history::forget_recovery_journal(registry_, kOwner, kMeeting));
  EXPECT_FALSE(history::forget_recovery_journal(registry_, kOwner, kMeeting));

  auto second = history::open_recovery_journal(registry_, kOwner, kMeeting);
  ASSERT_TRUE(second);
  // The test still holds the first handle, so its object can't be freed and its address reused.
  // Different pointers therefore mean different objects, and the 33 seconds below must have been
  // read back from disk.
  EXPECT_NE(second->get(), first->get());
  EXPECT_EQ((*second)->lock()->state.duration_sec, 33u);
}

TEST_F(RecoveryRegistryTest, FinishIntentIsDurableOnlyWhenEverythingIsOnDisk) {
  auto opened = history::open_recovery_journal(registry_, kOwner, kMeeting);
  ASSERT_TRUE(opened);
  auto& shared = **opened;
  // Makes one append fail. The finish request then isn't on disk, so it must not be reported as
  // durable.
  io_.files->fail_append_write = {1, "write: No space left on device"};
  EXPECT_FALSE(history::append_recovery_record(*shared.lock(), checkpoint(5, true)));
  EXPECT_FALSE(shared.holds_durable_finish_intent());
  // The record isn't appended a second time, so the reopen itself has to bring the request that
  // failed to the disk.
  ASSERT_TRUE(history::reopen_recovery_journal(*shared.lock()));
  EXPECT_TRUE(shared.holds_durable_finish_intent());
}

TEST_F(RecoveryRegistryTest, RewriteLeftoversAreRemovedWhenAJournalIsFirstOpened) {
  // The folder is normally created by the first open, but the leftovers must be in place before
  // that, so the test creates it itself.
  ASSERT_TRUE(registry_.deps().io->files->create_directories(folder(kOwner)));
  const auto base = folder(kOwner) / kMeeting;
  write_bytes(base.string() + ".compact-123", "junk");
  write_bytes(base.string() + ".reset-9", "junk");
  const auto other = folder(kOwner) / "11111111-2222-3333-4444-555555555555.compact-5";
  write_bytes(other, "junk");
  ASSERT_TRUE(history::open_recovery_journal(registry_, kOwner, kMeeting));
  EXPECT_FALSE(std::filesystem::exists(base.string() + ".compact-123"));
  EXPECT_FALSE(std::filesystem::exists(base.string() + ".reset-9"));
  EXPECT_TRUE(std::filesystem::exists(other)) << "another meeting's leftovers wait for that meeting";
}

}  // namespace
}  // namespace briva::testing

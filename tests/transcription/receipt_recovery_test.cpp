/*
 * Tests how the client settles transcription attempts by asking the server for their receipts.
 * Single receipts are first validated directly. The fixture then replaces clock, sleep and fetch,
 * so confirmation and recovery run as coroutines on a local io_context against scripted answers,
 * and time passes only when the script or a sleep moves it. The tests check which attempts stay
 * open, how pages are joined into frames, and where the limits on time and requests cut in.
 */
#include "transcription/receipt_recovery.hpp"

#include <gtest/gtest.h>

#include <deque>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "support/log_recorder.hpp"
#include "transcription/attempt_receipts.hpp"

namespace briva::transcription {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kReceiptRecoveryAttempt = "1c8f4f8e-2b7a-4d4c-9f00-0123456789ab";

// Reports 10,000 ms of received audio, the same length the recovery tests pass as sent, so
// coverage matches unless a test changes it.
json receipt(const std::string& state, std::uint64_t saved, std::string attempt = kReceiptRecoveryAttempt) {
  return json{{"protocol", "capture-attempt-v1"}, {"attempt_id", attempt}, {"state", state}, {"saved_tokens", saved},
              {"received_audio_ms", 10'000u}, {"content_cleared_at", nullptr}};
}

TEST(AttemptReceiptTest, ValidationTable) {
  struct Case {
    json receipt;
    std::optional<bool> expected;  // none: an error
    std::string_view error;
  };
  json wrong_protocol = receipt("complete_empty", 0);
  wrong_protocol["protocol"] = "capture-attempt-v2";
  // State and token count must agree: `complete_empty` with 2 saved tokens is as unconfirmed as
  // `complete_with_results` with 0. The attempt id is compared letter by letter, so the same id in
  // capitals is a mismatch.
  const Case cases[] = {
      {receipt("complete_with_results", 3), true, {}},
      {receipt("complete_empty", 0), false, {}},
      {receipt("complete_with_results", 0), std::nullopt, kCompletionNotConfirmed},
      {receipt("complete_empty", 2), std::nullopt, kCompletionNotConfirmed},
      {receipt("open", 0), std::nullopt, kCompletionNotConfirmed},
      {receipt("partial_aborted", 3), std::nullopt, kCompletionNotConfirmed},
      {receipt("complete_with_results", 3, "1C8F4F8E-2B7A-4D4C-9F00-0123456789AB"), std::nullopt, kReceiptIdentityMismatch},
      {wrong_protocol, std::nullopt, kReceiptIdentityMismatch},
      {json(nullptr), std::nullopt, kReceiptIdentityMismatch},
  };
  for (const auto& c : cases) {
    auto result = validate_attempt_receipt(c.receipt, kReceiptRecoveryAttempt);
    if (c.expected) {
      // Tests for success, not for the value: a confirmed empty attempt is a success holding
      // false.
      ASSERT_TRUE(result) << c.receipt.dump();
      EXPECT_EQ(*result, *c.expected) << c.receipt.dump();
    } else {
      ASSERT_FALSE(result) << c.receipt.dump();
      EXPECT_EQ(result.error(), c.error) << c.receipt.dump();
    }
  }
}

// Receipt requests on a clock that jumps by every sleep and by the time a
// scripted answer takes; answers come from a script, in order.
class ReceiptRequestsTest : public ::testing::Test {
 protected:
  struct Answer {
    Result<json> body;
    std::chrono::milliseconds takes{0};
  };

  // The callbacks capture the fixture, so the requests must finish within the test. No network is
  // used, since `fetch` answers from the script.
  ReceiptRequests requests() {
    ReceiptRequests r;
    // The trailing slash is deliberate input: the URLs checked below must not contain a double
    // slash.
    r.base_url = "http://127.0.0.1:9/";
    r.clock.now = [this] { return now; };
    r.clock.sleep_for = [this](meeting::Duration d) -> shell::Task<void> {
      now += d;
      co_return;
    };
    r.fetch = [this](std::string url, std::chrono::milliseconds limit) -> shell::Task<Result<json>> {
      urls.push_back(url);
      limits.push_back(limit);
      // An exhausted script keeps answering "open", so a request too many shows up as waiting, not
      // as a crash.
      Answer answer = answers.empty() ? Answer{receipt("open", 0)} : answers.front();
      // With `repeat_last` the front answer is never removed, so such a script should hold a
      // single entry.
      if (!answers.empty() && !repeat_last) answers.pop_front();
      // An answer that takes exactly the limit already counts as timed out, and the clock moves by
      // the limit, not by the longer answer time.
      if (answer.takes >= limit) {
        now += limit;
        co_return err("timed out");
      }
      now += answer.takes;
      co_return answer.body;
    };
    return r;
  }

  // A result type without a default value cannot travel through a future.
  template <class T>
  static shell::Task<std::optional<T>> optional_of(shell::Task<T> task) {
    co_return co_await std::move(task);
  }
  template <class T>
  T run(shell::Task<T> task) {
    auto future = boost::asio::co_spawn(ioc, optional_of(std::move(task)), boost::asio::use_future);
    ioc.run();
    // `run` returns once no work is left and marks the context as stopped; without the restart a
    // second call in the same test would return at once and the future would never be ready.
    ioc.restart();
    return *future.get();
  }
  void run(shell::Task<void> task) {
    auto future = boost::asio::co_spawn(ioc, std::move(task), boost::asio::use_future);
    ioc.run();
    ioc.restart();
    future.get();
  }

  boost::asio::io_context ioc;
  meeting::Instant now = meeting::Instant{} + 1000s;
  std::deque<Answer> answers;
  bool repeat_last = false;
  std::vector<std::string> urls;
  std::vector<std::chrono::milliseconds> limits;
  testing::LogRecorder& logs = testing::LogRecorder::installed();
  // The recorder is shared and may hold lines from earlier tests, which would falsify the log
  // checks.
  void SetUp() override { logs.clear(); }
};

TEST_F(ReceiptRequestsTest, ConfirmDropsConfirmedAttemptsAndKeepsTheRest) {
  const std::string other = "2c8f4f8e-2b7a-4d4c-9f00-0123456789ab";
  const std::string third = "3c8f4f8e-2b7a-4d4c-9f00-0123456789ab";
  // The answers are used in order: the first attempt takes two, open and then complete, before the
  // second attempt is asked. The second has results but 0 tokens and stays; the third is confirmed
  // empty and goes.
  answers = {{receipt("open", 0), 0ms}, {receipt("complete_with_results", 2), 0ms},
             {receipt("complete_with_results", 0, other), 0ms}, {receipt("complete_empty", 0, third), 0ms}};
  std::vector<std::string> attempts{kReceiptRecoveryAttempt, other, third};
  const auto started = now;
  run(confirm_stt_attempts(attempts, requests()));
  EXPECT_EQ(attempts, std::vector<std::string>{other}) << "with results and 0 tokens is not confirmed";
  EXPECT_EQ(now - started, 100ms) << "an open attempt is asked again after 100 ms";
  EXPECT_EQ(urls.front(), std::string("http://127.0.0.1:9/api/stt/attempts/") + kReceiptRecoveryAttempt);
  EXPECT_TRUE(logs.has(log::Level::Warn, "some unacknowledged STT attempts still lack server completion confirmation"));
}

TEST_F(ReceiptRequestsTest, ThreeOpenAttemptsShareOneFiveSecondBudget) {
  // The first attempt never closes. Its 10 ms answers and the pauses between them use up the
  // shared budget, so the other two are never requested and all three remain.
  repeat_last = true;
  answers = {{receipt("open", 0), 10ms}};
  std::vector<std::string> attempts{kReceiptRecoveryAttempt, "2c8f4f8e-2b7a-4d4c-9f00-0123456789ab", "3c8f4f8e-2b7a-4d4c-9f00-0123456789ab"};
  const auto started = now;
  run(confirm_stt_attempts(attempts, requests()));
  EXPECT_EQ(attempts.size(), 3u);
  EXPECT_LE(now - started, 5s);
  for (const auto& url : urls) EXPECT_NE(url.find(kReceiptRecoveryAttempt), std::string::npos) << "the budget ran out on the first";
  for (auto limit : limits) EXPECT_LE(limit, 5s);
  EXPECT_EQ(logs.field("some unacknowledged STT attempts still lack server completion confirmation", "remaining"), "3");
}

TEST_F(ReceiptRequestsTest, ConfirmingEveryAttemptIsLoggedOnce) {
  answers = {{receipt("complete_empty", 0), 0ms}};
  std::vector<std::string> attempts{kReceiptRecoveryAttempt};
  run(confirm_stt_attempts(attempts, requests()));
  EXPECT_TRUE(attempts.empty());
  EXPECT_EQ(logs.field("reconciled previously unacknowledged STT attempts with server receipts", "confirmed"), "1");

  std::vector<std::string> none;
  logs.clear();
  run(confirm_stt_attempts(none, requests()));
  EXPECT_TRUE(logs.lines().empty()) << "an empty list logs nothing";
}

// A completed receipt with one page of its snapshot. `saved` is the total over all pages, not the
// tokens on this one; null tokens leave out the frame, and `next` is the cursor for the following
// page.
json page(std::uint64_t saved, json tokens, std::optional<std::uint64_t> next, std::uint64_t received = 10'000) {
  json body = receipt(saved > 0 ? "complete_with_results" : "complete_empty", saved);
  body["received_audio_ms"] = received;
  if (!tokens.is_null()) body["recovery_frame"] = json{{"type", "soniox"}, {"message_seq", 7u}, {"tokens", tokens}};
  if (next) body["next_token_id"] = *next;
  return body;
}

TEST_F(ReceiptRequestsTest, RecoveryTable) {
  const json two = json::array({json{{"text", "a"}}, json{{"text", "b"}}});
  struct Case {
    std::string name;
    std::deque<Answer> answers;
    std::optional<std::string_view> error;
  };
  // The stuck cursor answers 40 to a request that already asked for what follows 40. Coverage
  // allows 1 ms of difference from the 10,000 ms sent. The short page ends without a cursor after
  // 2 of 3 saved tokens.
  std::vector<Case> cases = {
      {"two pages", {{page(3, two, 2)}, {page(3, json::array({json{{"text", "c"}}}), std::nullopt)}}, std::nullopt},
      {"cursor stuck", {{page(3, two, 40)}, {page(3, two, 40)}}, kCursorStuck},
      {"coverage 10,001 passes", {{page(0, nullptr, std::nullopt, 10'001)}}, std::nullopt},
      {"coverage 10,002 fails", {{page(0, nullptr, std::nullopt, 10'002)}}, kCoverageMismatch},
      {"tokens short of saved", {{page(3, two, std::nullopt)}}, kSnapshotIncomplete},
      {"tokens not an array", {{page(3, json("x"), std::nullopt)}}, kSnapshotInvalid},
      {"not complete", {{receipt("partial_aborted", 1)}}, kCompletionNotConfirmed},
  };
  for (auto& c : cases) {
    // Replaces the whole script, so answers a failing row left unread do not reach the next one.
    answers = c.answers;
    urls.clear();
    auto result = run(recover_stt_receipt(kReceiptRecoveryAttempt, 10'000, requests()));
    if (c.error) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), *c.error) << c.name;
    } else {
      EXPECT_TRUE(result) << c.name << ": " << (result ? "" : result.error());
    }
  }
  answers = {{page(3, two, 2)}, {page(3, json::array({json{{"text", "c"}}}), std::nullopt)}};
  urls.clear();
  auto two_pages = run(recover_stt_receipt(kReceiptRecoveryAttempt, 10'000, requests()));
  ASSERT_TRUE(two_pages);
  EXPECT_TRUE(two_pages->with_results);
  // Two page frames and the closing frame.
  ASSERT_EQ(two_pages->frames.size(), 3u);
  // The second request continues from the cursor 2 that the first page returned.
  EXPECT_EQ(urls[1], std::string("http://127.0.0.1:9/api/stt/attempts/") + kReceiptRecoveryAttempt + "?include_snapshot=true&after_token_id=2");
  EXPECT_EQ(two_pages->frames.back()["message_seq"], 8) << "one past the last page's sequence";
}

TEST_F(ReceiptRequestsTest, AnEmptyRecoveryEndsWithTheClosingFrameOnly) {
  // The open receipt is not an error yet: recovery asks again and accepts the completed one.
  answers = {{receipt("open", 0)}, {page(0, nullptr, std::nullopt)}};
  auto result = run(recover_stt_receipt(kReceiptRecoveryAttempt, 10'000, requests()));
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->with_results);
  ASSERT_EQ(result->frames.size(), 1u);
  // The closing frame is built locally: the stream id is the attempt id without hyphens, and with
  // no page frame before it the sequence starts at 1.
  EXPECT_EQ(result->frames[0], (json{{"type", "finished"},
                                     {"timeline", "capture-v2"},
                                     {"stream_id", "1c8f4f8e2b7a4d4c9f000123456789ab"},
                                     {"message_seq", 1},
                                     {"content_cleared_at", nullptr}}));
}

TEST_F(ReceiptRequestsTest, RecoveryIsBoundedInRequestsAndTime) {
  // Pages that always go on: the 101st request is refused.
  std::deque<Answer> endless;
  // The cursor grows from page to page, so the check for a stuck cursor stays quiet and the
  // request limit is what ends the recovery.
  for (std::uint64_t i = 1; i <= 101; ++i) endless.push_back({page(500, json::array(), i)});
  answers = endless;
  auto pages = run(recover_stt_receipt(kReceiptRecoveryAttempt, 10'000, requests()));
  ASSERT_FALSE(pages);
  EXPECT_EQ(pages.error(), kRecoveryWindowExceeded);
  EXPECT_EQ(urls.size(), 100u);

  urls.clear();
  // The attempt now stays open for good, at 400 ms an answer, so the time limit ends it instead of
  // the request count.
  repeat_last = true;
  answers = {{receipt("open", 0), 400ms}};
  const auto started = now;
  auto open = run(recover_stt_receipt(kReceiptRecoveryAttempt, 10'000, requests()));
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error(), kRecoveryDeadlineExceeded);
  // The extra 100 ms leaves room for one last pause past the 10 s deadline.
  EXPECT_LE(now - started, 10s + 100ms);
}

}  // namespace
}  // namespace briva::transcription

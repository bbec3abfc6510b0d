/*
 * Asks the backend about finished attempts in two ways that share the receipt URL, the
 * open-receipt poll and the validation. confirm_stt_attempts goes through a list one attempt at a
 * time and keeps what it could not confirm. recover_stt_receipt follows a cursor through the saved
 * pages of one attempt, checks them against the audio sent and the token count, and adds a closing
 * frame. Both take their time from requests.clock, so deadlines and pauses follow the same clock.
 */
#include "transcription/receipt_recovery.hpp"

#include <limits>

#include "account/backend_config.hpp"
#include "logging/log.hpp"
#include "transcription/attempt_receipts.hpp"
#include "transcription/frame_fields.hpp"
#include "transcription/relay_stream.hpp"

namespace briva::transcription {

namespace {

using std::chrono::milliseconds;

// Never negative. Fractions of a millisecond are cut off, so with less than 1 ms left the answer
// is 0, which callers treat as expired.
milliseconds remaining(meeting::Instant deadline, meeting::Instant now) {
  if (now >= deadline) return milliseconds(0);
  return std::chrono::duration_cast<milliseconds>(deadline - now);
}

// Drops the hyphens, so "ab-12" becomes "ab12", the form used for stream_id in the closing frame.
std::string compact_id(const std::string& attempt_id) {
  std::string compact;
  for (char c : attempt_id)
    if (c != '-') compact.push_back(c);
  return compact;
}

// Whether one attempt is confirmed before `deadline`.
shell::Task<bool> confirm_attempt(const std::string& attempt_id, const ReceiptRequests& requests, meeting::Instant deadline) {
  const std::string url = attempt_receipt_url(requests.base_url, attempt_id);
  for (;;) {
    const auto limit = remaining(deadline, requests.clock.now());
    // Checked on every turn, so polling an open receipt cannot outlast the deadline. Without a
    // fetch function the attempt simply stays unconfirmed.
    if (limit.count() <= 0 || !requests.fetch) co_return false;  // "STT attempt confirmation timed out"
    auto fetching = requests.fetch(url, limit);
    auto body = co_await std::move(fetching);
    // A failed request is not repeated; only an open receipt is asked for again.
    if (!body) co_return false;
    if (receipt_is_open(*body, attempt_id)) {
      // The pause is cut to the time left: with 40 ms to go it sleeps 40 ms, not 100, and the next
      // turn finds the time used up.
      const auto pause = std::min(kOpenReceiptPoll, remaining(deadline, requests.clock.now()));
      if (pause.count() <= 0) co_return false;
      auto sleeping = requests.clock.sleep_for(pause);
      co_await std::move(sleeping);
      continue;
    }
    // Only validity counts here; whether the attempt had results is ignored.
    co_return static_cast<bool>(validate_attempt_receipt(*body, attempt_id));
  }
}

}  // namespace

std::string attempt_receipt_url(const std::string& base_url, const std::string& attempt_id) {
  return account::backend_url(base_url, "/api/stt/attempts/" + attempt_id);
}

std::string attempt_snapshot_url(const std::string& base_url, const std::string& attempt_id, std::uint64_t cursor) {
  return attempt_receipt_url(base_url, attempt_id) + "?include_snapshot=true&after_token_id=" + std::to_string(cursor);
}

// The list is taken by reference, so it must outlive the coroutine and not be touched until it
// ends: entries are moved out along the way and the list is replaced at the end.
shell::Task<void> confirm_stt_attempts(std::vector<std::string>& attempts, ReceiptRequests requests) {
  if (attempts.empty()) co_return;
  const std::size_t total = attempts.size();
  const auto budget_end = requests.clock.now() + kConfirmBudget;
  std::vector<std::string> kept;
  for (auto& attempt : attempts) {
    const auto now = requests.clock.now();
    bool confirmed = false;
    // Once the budget is spent, the remaining attempts are kept without a request.
    if (now < budget_end) {
      // The earlier of the two limits holds. An attempt started 3 s into the 5 s budget gets 2 s,
      // not 5.
      const auto deadline = std::min(budget_end, now + std::chrono::duration_cast<meeting::Duration>(kReceiptRequestLimit));
      auto asking = confirm_attempt(attempt, requests, deadline);
      confirmed = co_await std::move(asking);
    }
    if (!confirmed) kept.push_back(std::move(attempt));
  }
  attempts = std::move(kept);
  if (attempts.empty()) {
    log::info(kSessionLogTarget, "reconciled previously unacknowledged STT attempts with server receipts",
              {{"confirmed", static_cast<std::uint64_t>(total)}});
  } else {
    log::warn(kSessionLogTarget, "some unacknowledged STT attempts still lack server completion confirmation",
              {{"total", static_cast<std::uint64_t>(total)}, {"remaining", static_cast<std::uint64_t>(attempts.size())}});
  }
}

// Each turn asks for one page, and three things bound the loop: the deadline, the request count
// and a cursor that must rise. Frames gathered before an error are dropped with it.
shell::Task<Result<RecoveredReceipt>> recover_stt_receipt(std::string attempt_id, std::uint64_t sent_ms, ReceiptRequests requests) {
  const auto deadline = requests.clock.now() + kRecoveryDeadline;
  RecoveredReceipt recovered;
  std::uint64_t cursor = 0;
  std::uint64_t token_total = 0;
  int made = 0;
  for (;;) {
    // Open replies use up requests too, as the count rises on every turn.
    if (made >= kRecoveryRequestLimit) co_return err(std::string(kRecoveryWindowExceeded));
    ++made;
    const auto left = remaining(deadline, requests.clock.now());
    if (left.count() <= 0) co_return err(std::string(kRecoveryDeadlineExceeded));
    if (!requests.fetch) co_return err("STT receipt requests are unavailable");
    auto fetching = requests.fetch(attempt_snapshot_url(requests.base_url, attempt_id, cursor), std::min<milliseconds>(kReceiptRequestLimit, left));
    auto body = co_await std::move(fetching);
    if (!body) {
      // A request that fails at or after the deadline is reported as the deadline, whatever its
      // own error was.
      if (requests.clock.now() >= deadline) co_return err(std::string(kRecoveryDeadlineExceeded));
      co_return err(body.error());
    }
    if (receipt_is_open(*body, attempt_id)) {
      // This pause is not cut to the deadline; the check at the top of the next turn ends the
      // loop.
      auto sleeping = requests.clock.sleep_for(kOpenReceiptPoll);
      co_await std::move(sleeping);
      continue;
    }
    auto valid = validate_attempt_receipt(*body, attempt_id);
    if (!valid) co_return err(valid.error());
    const nlohmann::json* received = member(*body, "received_audio_ms");
    if (received == nullptr || !received->is_number_unsigned()) co_return err(std::string(kCoverageMissing));
    const std::uint64_t received_ms = received->get<std::uint64_t>();
    // Subtracts the smaller from the larger because unsigned values would wrap. For 5,000 ms sent,
    // 4,999 to 5,001 pass and 5,002 does not.
    if ((received_ms > sent_ms ? received_ms - sent_ms : sent_ms - received_ms) > 1) co_return err(std::string(kCoverageMismatch));
    // A reply without a page object is accepted, but a page must have a token array, since its
    // size goes into the total.
    if (const nlohmann::json* page = member(*body, "recovery_frame"); page != nullptr && page->is_object()) {
      const nlohmann::json* tokens = member(*page, "tokens");
      if (tokens == nullptr || !tokens->is_array()) co_return err(std::string(kSnapshotInvalid));
      token_total = saturating_add(token_total, tokens->size());
      recovered.frames.push_back(*page);
    }
    if (const nlohmann::json* next = member(*body, "next_token_id"); next != nullptr && next->is_number_unsigned()) {
      // The next id must be greater than the cursor, or the same page could be fetched over and
      // over. As the cursor starts at 0, an id of 0 is refused too.
      if (next->get<std::uint64_t>() <= cursor) co_return err(std::string(kCursorStuck));
      cursor = next->get<std::uint64_t>();
      continue;
    }
    // No further cursor means this was the last page. Pages of 200 and 50 tokens need saved_tokens
    // to be exactly 250.
    const nlohmann::json* saved = member(*body, "saved_tokens");
    if (saved == nullptr || !saved->is_number_unsigned() || saved->get<std::uint64_t>() != token_total)
      co_return err(std::string(kSnapshotIncomplete));
    // The closing frame follows the last page: after message_seq 7 it gets 8, and with no pages,
    // or no usable number, it gets 1.
    std::uint64_t last_seq = 0;
    if (!recovered.frames.empty()) {
      const nlohmann::json* seq = member(recovered.frames.back(), "message_seq");
      if (seq != nullptr && seq->is_number_unsigned()) last_seq = seq->get<std::uint64_t>();
    }
    // Adding 1 to the largest value would wrap to 0 and put the closing frame before the pages.
    if (last_seq == std::numeric_limits<std::uint64_t>::max()) co_return err(std::string(kSequenceOverflow));
    const nlohmann::json* cleared = member(*body, "content_cleared_at");
    recovered.frames.push_back(nlohmann::json{{"type", "finished"},
                                              {"timeline", "capture-v2"},
                                              {"stream_id", compact_id(attempt_id)},
                                              {"message_seq", last_seq + 1},
                                              {"content_cleared_at", cleared != nullptr && cleared->is_string() ? *cleared : nlohmann::json(nullptr)}});
    recovered.with_results = *valid;
    co_return recovered;
  }
}

}  // namespace briva::transcription

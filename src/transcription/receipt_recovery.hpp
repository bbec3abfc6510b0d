#pragma once
// Asking the backend about attempts whose acknowledgement the session
// missed: confirming that their transcript was saved, and recovering a
// stalled attempt's receipt with the transcript it saved, page by page.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "meeting/task_clock.hpp"
#include "platform/shell/async.hpp"

namespace briva::transcription {

// GET of a URL with its JSON body within the limit; an error status (400 to
// 599), a transport or a body failure is an error.
using ReceiptFetch = std::function<shell::Task<Result<nlohmann::json>>(std::string url, std::chrono::milliseconds limit)>;

struct ReceiptRequests {
  std::string base_url;
  ReceiptFetch fetch;
  meeting::TaskClock clock;
};

inline constexpr std::chrono::seconds kConfirmBudget{5};
inline constexpr std::chrono::seconds kRecoveryDeadline{10};
inline constexpr std::chrono::seconds kReceiptRequestLimit{5};
inline constexpr std::chrono::milliseconds kOpenReceiptPoll{100};
inline constexpr int kRecoveryRequestLimit = 100;

inline constexpr std::string_view kRecoveryDeadlineExceeded = "STT receipt recovery deadline exceeded";
inline constexpr std::string_view kRecoveryWindowExceeded = "STT receipt snapshot exceeded its bounded recovery window";
inline constexpr std::string_view kCoverageMissing = "STT receipt audio coverage is missing";
inline constexpr std::string_view kCoverageMismatch = "STT receipt does not cover the sent audio";
inline constexpr std::string_view kSnapshotInvalid = "STT receipt snapshot is invalid";
inline constexpr std::string_view kCursorStuck = "STT receipt cursor did not advance";
inline constexpr std::string_view kSnapshotIncomplete = "STT receipt snapshot is incomplete";
inline constexpr std::string_view kSequenceOverflow = "STT receipt sequence overflow";

// "{base}/api/stt/attempts/{id}", with the snapshot page after `cursor`.
std::string attempt_receipt_url(const std::string& base_url, const std::string& attempt_id);
std::string attempt_snapshot_url(const std::string& base_url, const std::string& attempt_id, std::uint64_t cursor);

// Removes every attempt the backend confirms complete, within 5 s for the
// whole list and 5 s per attempt ("open" asked again after 100 ms). Never
// fails; logs what it reconciled or what is left.
shell::Task<void> confirm_stt_attempts(std::vector<std::string>& attempts, ReceiptRequests requests);

struct RecoveredReceipt {
  std::vector<nlohmann::json> frames;  // the saved pages, then a closing "finished"
  bool with_results = false;
};
// The stalled attempt's saved transcript, within 10 s and 100 requests.
shell::Task<Result<RecoveredReceipt>> recover_stt_receipt(std::string attempt_id, std::uint64_t sent_ms, ReceiptRequests requests);

}  // namespace briva::transcription

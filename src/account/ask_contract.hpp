#pragma once
// The full-context contract of questions asked over a meeting: the backend
// must say it speaks "full-v1" before such a question goes out, and the
// answer must carry a receipt proving the whole meeting was read.
#include <chrono>
#include <optional>
#include <string>

#include "base/json_repeated_keys.hpp"
#include "net/http_client.hpp"
#include "platform/shell/app.hpp"
#include "platform/shell/async.hpp"

namespace briva::account {

inline constexpr std::string_view kFullV1Contract = "full-v1";

struct CoachContextReceipt {
  std::string version;
  std::string mode;
  std::string snapshot_sha256;
  bool complete = false;
};

// From an object (keys in any order, others ignored) or an array of exactly
// the four values in declaration order; every one required and typed.
std::optional<CoachContextReceipt> read_coach_context_receipt(const shell::Json& value);

// version "full-v1", mode "full_pass" or "full", complete, and a digest of
// 64 lower-case hexadecimal digits.
bool is_full_v1_context(const CoachContextReceipt& receipt);

// The receipt under the top-level `key` of an answer. None when the answer
// is no object, the key is missing or null, or the receipt does not read;
// a receipt object that names a key twice does not read.
std::optional<CoachContextReceipt> receipt_member(const JsonNotingRepeats& answer, std::string_view key);

// Off: accepted. On: the answer text must be an object whose `context`
// reads as a receipt that is_full_v1_context accepts.
bool check_ask_receipt(std::string_view answer_text, bool full_v1);

// GET <backend>/api/coach/context-contract (5 s) with the coach headers;
// succeeds only on 2xx with an object whose `versions` array holds
// "full-v1". Every other outcome is "coach_context_not_started".
shell::Task<Status> fetch_coach_context_versions(std::shared_ptr<net::HttpClient> http, std::string access_token, std::string client_session_id);
// The same against `base_url` with the time-out `limit`.
shell::Task<Status> fetch_coach_context_versions(std::shared_ptr<net::HttpClient> http, std::string base_url, std::string access_token,
                                                 std::string client_session_id, std::chrono::milliseconds limit);

}  // namespace briva::account

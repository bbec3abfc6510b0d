/*
 * Guards full-context questions at both ends: it asks the backend beforehand whether it offers the
 * contract, and judges the receipt in the answer afterwards. For the second part,
 * check_ask_receipt parses the answer while noting repeated keys, receipt_member picks out the
 * receipt, read_coach_context_receipt types it and is_full_v1_context decides. A refusal carries
 * no detail about which condition failed.
 */
#include "account/ask_contract.hpp"

#include <algorithm>

#include "account/backend_config.hpp"
#include "account/coach_headers.hpp"
#include "base/json_record.hpp"
#include "account/proxy_answers.hpp"

namespace briva::account {

namespace {

constexpr std::string_view kNotStarted = "coach_context_not_started";

}  // namespace

std::optional<CoachContextReceipt> read_coach_context_receipt(const shell::Json& value) {
  auto fields = record_fields<4>(value, {"version", "mode", "snapshot_sha256", "complete"});
  if (!fields) return std::nullopt;
  const auto [version, mode, digest, complete] = *fields;
  if (!version || !mode || !digest || !complete) return std::nullopt;
  // Types are matched, not converted: a `complete` given as "true" or 1 yields no receipt.
  if (!version->is_string() || !mode->is_string() || !digest->is_string() || !complete->is_boolean()) return std::nullopt;
  return CoachContextReceipt{version->get<std::string>(), mode->get<std::string>(), digest->get<std::string>(), complete->get<bool>()};
}

bool is_full_v1_context(const CoachContextReceipt& receipt) {
  const auto& digest = receipt.snapshot_sha256;
  // A to F are refused, so an upper-case digest fails even when it stands for the same bytes.
  const bool lower_hex =
      digest.size() == 64 && std::all_of(digest.begin(), digest.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  return receipt.version == kFullV1Contract && (receipt.mode == "full_pass" || receipt.mode == "full") && receipt.complete && lower_hex;
}

std::optional<CoachContextReceipt> receipt_member(const JsonNotingRepeats& answer, std::string_view key) {
  if (!answer.value.is_object()) return std::nullopt;
  auto member = answer.value.find(key);
  if (member == answer.value.end() || member->is_null()) return std::nullopt;
  // Repeats are noted under JSON Pointers, where "~" is written "~0" and "/" is written "~1": the
  // key "a/b" gives "/a~1b". Escaping in a single pass keeps the "~" of a fresh "~1" from being
  // escaped again.
  std::string pointer = "/";
  for (char c : key) pointer += c == '~' ? "~0" : c == '/' ? "~1" : std::string(1, c);
  if (answer.objects_with_repeated_keys.contains(pointer)) return std::nullopt;
  return read_coach_context_receipt(*member);
}

bool check_ask_receipt(std::string_view answer_text, bool full_v1) {
  // With the contract off the text is not even parsed, so an answer that is not JSON passes too.
  if (!full_v1) return true;
  auto answer = parse_json_noting_repeats(answer_text);
  if (!answer) return false;
  auto receipt = receipt_member(*answer, "context");
  return receipt && is_full_v1_context(*receipt);
}

shell::Task<Status> fetch_coach_context_versions(std::shared_ptr<net::HttpClient> http, std::string access_token, std::string client_session_id) {
  // Named: g++ 12 destroys temporaries written inside a co_await twice.
  std::string base_url = backend_base_url();
  co_return co_await fetch_coach_context_versions(std::move(http), std::move(base_url), std::move(access_token),
                                                  std::move(client_session_id), std::chrono::seconds(5));
}

shell::Task<Status> fetch_coach_context_versions(std::shared_ptr<net::HttpClient> http, std::string base_url, std::string access_token,
                                                 std::string client_session_id, std::chrono::milliseconds limit) {
  auto request = net::http_request(net::HttpMethod::Get, backend_url(base_url, "/api/coach/context-contract"));
  request.with_timeout(limit);
  add_coach_auth_headers(request, access_token, client_session_id);
  auto sent = co_await http->send(std::move(request));
  if (!sent || !sent->success()) co_return err(std::string(kNotStarted));
  auto answer = read_json_answer(sent.value());
  if (!answer || !answer->is_object()) co_return err(std::string(kNotStarted));
  auto versions = answer->find("versions");
  if (versions == answer->end() || !versions->is_array()) co_return err(std::string(kNotStarted));
  // Entries that are not strings are skipped rather than refused: ["full-v2", 3, "full-v1"]
  // succeeds at its third entry, while an empty array falls through to the error.
  for (const auto& version : *versions)
    if (version.is_string() && version.get<std::string>() == kFullV1Contract) co_return Status{};
  co_return err(std::string(kNotStarted));
}

}  // namespace briva::account

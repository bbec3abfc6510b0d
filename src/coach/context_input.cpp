/*
 * Uploads a transcript as numbered base64 parts and then seals them under the SHA-256 of the whole
 * text, which becomes the `context_ref`. Parts go strictly one after another: each must be
 * acknowledged before the next is built, and the seal follows the last. All steps share one
 * deadline and one cancel signal. The first step that fails or is cancelled stops the upload, and
 * the input is then discarded on the server before the outcome is returned.
 */
#include "coach/context_input.hpp"

#include <optional>

#include "account/backend_config.hpp"
#include "account/client_headers.hpp"
#include "account/coach_headers.hpp"
#include "base/base64.hpp"
#include "coach/coach_exchange.hpp"

namespace briva::coach {

namespace {

constexpr std::size_t kAnswerLimit = 64 * 1024;

// Returns a pointer into `body`, so a transcript of many megabytes is not copied. It holds only
// while `body` lives unchanged, and the upload keeps using it across its waits.
const std::string* string_member(const nlohmann::json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

// A non-negative integer (never a float such as 1.0) equal to `expected`.
bool is_count(const nlohmann::json& value, std::uint64_t expected) { return value.is_number_unsigned() && value.get<std::uint64_t>() == expected; }

// Only a 200 whose JSON object passes `accept` counts.
bool answer_accepted(const SmallAnswer& answer, const auto& accept) {
  // Parsing runs with exceptions off, so malformed JSON counts as a refused answer and does not
  // throw out of the upload. `accept` sees objects only and may call `find` freely.
  if (answer.status != 200 || !answer.body) return false;
  auto parsed = nlohmann::json::parse(*answer.body, nullptr, false);
  return !parsed.is_discarded() && parsed.is_object() && accept(parsed);
}

// Cancelled is kept apart from Failed because the upload reports them as different kinds, though
// both lead to a discard.
enum class Step { Accepted, Failed, Cancelled };

shell::Task<Step> post_step(const ContextInputTarget& target, std::string url, nlohmann::json body, Instant deadline, CancelReceiver cancel,
                            std::shared_ptr<CoachClock> clock, std::function<bool(const nlohmann::json&)> accept) {
  // Catches a cancel that fired between two steps, before another request is built.
  if (cancel.fired()) co_return Step::Cancelled;
  // Each request may use only what is left of the common deadline: if 28 of 30 seconds are spent,
  // the next part gets 2. With nothing left the step fails unsent.
  const auto left = time_left(clock->now(), deadline);
  if (left.count() == 0) co_return Step::Failed;
  auto request = net::http_request(net::HttpMethod::Post, url);
  request.with_timeout(left);
  account::add_coach_auth_headers(request, target.access_token, target.client_session_id);
  request.with_static_header("Content-Type", "application/json").with_body(body.dump());
  body = nullptr;  // only the request's copy of the encoded part stays
  auto sending = exchange(target.http, std::move(request), std::move(cancel), kAnswerLimit);
  auto answer = co_await std::move(sending);
  // The empty outer value stands for a cancel; a present value holding an error is a failed
  // exchange and is handled on the next line.
  if (!answer) co_return Step::Cancelled;
  if (!*answer || !answer_accepted(answer->value(), accept)) co_return Step::Failed;
  co_return Step::Accepted;
}

}  // namespace

std::string context_input_url(const std::string& base_url, const std::string& client_request_id) {
  return account::backend_url(base_url, "/api/coach/context-input/" + client_request_id);
}

shell::Task<ContextUpload> upload_coach_context_input(const nlohmann::json& body, ContextInputTarget target, Instant deadline, CancelReceiver cancel,
                                                      std::shared_ptr<CoachClock> clock, CoachTimings timings, std::size_t part_bytes) {
  const auto request_id = string_member(body, "client_request_id");
  const auto meeting_id = string_member(body, "meeting_id");
  const auto button = string_member(body, "button");
  const auto transcript = string_member(body, "transcript");
  // These checks come before any network use, so NotStarted needs no discard. A zero part size
  // must be refused here because the next step divides by it. An empty transcript is allowed.
  if (!request_id || !meeting_id || !button || !transcript || transcript->size() > kMaxFullContextTranscript || part_bytes == 0)
    co_return ContextUpload{ContextUpload::Kind::NotStarted, {}};
  const std::size_t total = transcript->size();
  // Rounds up: 5 MiB in 2 MiB parts gives 3. An empty transcript counts as one byte here and so
  // still gets one empty part to seal.
  const std::size_t part_count = (std::max<std::size_t>(total, 1) + part_bytes - 1) / part_bytes;
  // The default part size needs at most 32 parts for the largest transcript. A smaller one can
  // pass the limit: 64 MiB in 512 KiB parts would be 128.
  if (part_count > kMaxContextParts) co_return ContextUpload{ContextUpload::Kind::NotStarted, {}};

  const auto total_sha256 = account::sha256_hex(*transcript);
  const auto url = context_input_url(target.base_url, *request_id);
  std::optional<Step> broken;
  for (std::size_t index = 0; index < part_count && !broken; ++index) {
    const auto begin = index * part_bytes;
    // `substr` shortens the last range by itself: for 5 MiB, part 2 starts at 4 MiB and holds 1
    // MiB. A cut may fall inside a UTF-8 character, which is harmless since the hash and the
    // base64 work on bytes.
    const std::string_view bytes = std::string_view(*transcript).substr(std::min(begin, total), part_bytes);
    nlohmann::json part = {
        {"button", *button},
        {"context_complete", true},
        {"data_base64", encode_base64_standard(bytes)},
        {"meeting_id", *meeting_id},
        {"part_count", part_count},
        {"part_index", index},
        {"part_sha256", account::sha256_hex(bytes)},
        {"total_bytes", total},
        {"total_sha256", total_sha256},
    };
    // The answer must name this very index, so an acknowledgement of another part does not count.
    auto accept = [index](const nlohmann::json& answer) {
      auto received = answer.find("received");
      auto at = answer.find("index");
      return received != answer.end() && received->is_boolean() && received->get<bool>() && at != answer.end() && is_count(*at, index);
    };
    auto posting = post_step(target, url + "/parts", std::move(part), deadline, cancel, clock, accept);
    const auto step = co_await std::move(posting);
    if (step != Step::Accepted) broken = step;
  }
  if (!broken) {
    nlohmann::json seal = {{"meeting_id", *meeting_id}, {"total_sha256", total_sha256}};
    // The seal's answer must repeat the hash, the byte total and the part count. For the 5 MiB
    // case that means `bytes` 5242880 and `parts` 3; any difference fails the upload.
    auto accept = [&](const nlohmann::json& answer) {
      auto ref = answer.find("context_ref");
      auto complete = answer.find("complete");
      auto bytes = answer.find("bytes");
      auto parts = answer.find("parts");
      return ref != answer.end() && ref->is_string() && ref->get<std::string>() == total_sha256 && complete != answer.end() &&
             complete->is_boolean() && complete->get<bool>() && bytes != answer.end() && is_count(*bytes, total) && parts != answer.end() &&
             is_count(*parts, part_count);
    };
    auto sealing = post_step(target, url + "/seal", std::move(seal), deadline, cancel, clock, accept);
    const auto step = co_await std::move(sealing);
    if (step != Step::Accepted) broken = step;
  }
  if (broken) {
    // The discard is given no cancel receiver, so the cancel that ended the upload cannot stop the
    // cleanup as well. It still keeps to the original deadline.
    auto discarding = discard_coach_context_input(target, *request_id, *meeting_id, deadline, clock, timings);
    co_await std::move(discarding);
    co_return ContextUpload{*broken == Step::Cancelled ? ContextUpload::Kind::Cancelled : ContextUpload::Kind::Failed, {}};
  }
  co_return ContextUpload{ContextUpload::Kind::Uploaded, total_sha256};
}

// Arguments are taken by value so that the coroutine owns them through its wait.
shell::Task<void> discard_coach_context_input(ContextInputTarget target, std::string client_request_id, std::string meeting_id,
                                              Instant deadline, std::shared_ptr<CoachClock> clock, CoachTimings timings) {
  const auto left = std::min(time_left(clock->now(), deadline), timings.discard);
  if (left.count() == 0) co_return;
  auto request = net::http_request(net::HttpMethod::Delete, context_input_url(target.base_url, client_request_id));
  request.with_query_pairs({{"meeting_id", meeting_id}}).with_timeout(left);
  account::add_coach_auth_headers(request, target.access_token, target.client_session_id);
  auto sending = target.http->send(std::move(request));
  (void)co_await std::move(sending);
}

}  // namespace briva::coach

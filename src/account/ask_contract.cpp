#include "account/ask_contract.hpp"

#include <algorithm>

#include "account/backend_config.hpp"
#include "account/proxy_answers.hpp"

namespace briva::account {

namespace {

constexpr std::string_view kNotStarted = "coach_context_not_started";

}  // namespace

std::optional<CoachContextReceipt> read_coach_context_receipt(const shell::Json& value) {
  const shell::Json *version = nullptr, *mode = nullptr, *digest = nullptr, *complete = nullptr;
  if (value.is_object()) {
    auto member = [&](const char* key) -> const shell::Json* {
      auto it = value.find(key);
      return it == value.end() ? nullptr : &*it;
    };
    version = member("version");
    mode = member("mode");
    digest = member("snapshot_sha256");
    complete = member("complete");
  } else if (value.is_array() && value.size() == 4) {
    version = &value[0];
    mode = &value[1];
    digest = &value[2];
    complete = &value[3];
  } else {
    return std::nullopt;
  }
  if (!version || !mode || !digest || !complete) return std::nullopt;
  if (!version->is_string() || !mode->is_string() || !digest->is_string() || !complete->is_boolean()) return std::nullopt;
  return CoachContextReceipt{version->get<std::string>(), mode->get<std::string>(), digest->get<std::string>(), complete->get<bool>()};
}

bool is_full_v1_context(const CoachContextReceipt& receipt) {
  const auto& digest = receipt.snapshot_sha256;
  const bool lower_hex =
      digest.size() == 64 && std::all_of(digest.begin(), digest.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  return receipt.version == kFullV1Contract && (receipt.mode == "full_pass" || receipt.mode == "full") && receipt.complete && lower_hex;
}

bool check_ask_receipt(const shell::Json& answer, bool full_v1) {
  if (!full_v1) return true;
  if (!answer.is_object()) return false;
  auto context = answer.find("context");
  if (context == answer.end()) return false;
  auto receipt = read_coach_context_receipt(*context);
  return receipt && is_full_v1_context(*receipt);
}

shell::Task<Status> fetch_coach_context_versions(std::shared_ptr<net::HttpClient> http, std::string access_token, std::string client_session_id) {
  auto request = net::http_request(net::HttpMethod::Get, backend_url(backend_base_url(), "/api/coach/context-contract"));
  request.with_timeout(std::chrono::seconds(5));
  if (auto secret = app_secret()) request.with_sensitive_header("X-App-Secret", *secret);
  request.with_bearer_auth(access_token).with_header_value("X-Client-Session", client_session_id);
  auto sent = co_await http->send(std::move(request));
  if (!sent || !sent->success()) co_return err(std::string(kNotStarted));
  auto answer = read_json_answer(sent.value());
  if (!answer || !answer->is_object()) co_return err(std::string(kNotStarted));
  auto versions = answer->find("versions");
  if (versions == answer->end() || !versions->is_array()) co_return err(std::string(kNotStarted));
  for (const auto& version : *versions)
    if (version.is_string() && version.get<std::string>() == kFullV1Contract) co_return Status{};
  co_return err(std::string(kNotStarted));
}

}  // namespace briva::account

/*
 * Carries out the knowledge base commands against the backend: list, read, usage, delete and
 * upload. A command first checks its ids, then has the request authorized, sends it, and judges
 * the status before the body. A good answer is reduced to a record of the listed fields, or to
 * null for a delete; a bad one becomes a single text chosen by kb_backend_error. The three reads
 * share get_kb_record. Only the upload tries again, and only when no answer came, within one
 * deadline for all its attempts.
 */
#include "coach/knowledge_base.hpp"

#include <array>

#include <fmt/format.h>

#include "account/access_token.hpp"
#include "account/auth_runtime.hpp"
#include "account/backend_config.hpp"
#include "base/base64.hpp"
#include "base/json_shape.hpp"
#include "base/utf8_text.hpp"
#include "coach/coach_event.hpp"
#include "coach/coach_request.hpp"
#include "logging/log.hpp"

namespace briva::coach {

namespace {

using shell::Json;

constexpr std::string_view kSignInAgain = "Похоже, закончился вход — войдите снова и повторите.";
// This text and kUnavailable are both returned to the caller and compared exactly with the detail
// of a 5xx answer. Rewording either one also changes which server answers are recognised.
constexpr std::string_view kRejected = "Не удалось обработать файл. Обратитесь в поддержку.";
constexpr std::string_view kUnavailable = "Сервис обработки файлов сейчас недоступен. Попробуйте ещё раз через минуту.";
// Used only for comparison: a 5xx answer carrying this text is reported as kRejected.
constexpr std::string_view kRejectedByService = "Сервис обработки файлов отклонил запрос. Повтор не поможет, нужна проверка настроек сервера.";
constexpr std::string_view kServerDown = "Сервер временно недоступен. Попробуйте через минуту.";
constexpr std::string_view kTryAnother = "Не получилось обработать файл. Попробуйте другой.";
constexpr std::string_view kTooMany = "Слишком много загрузок подряд — подождите немного и повторите.";
constexpr std::size_t kMaxDetailChars = 500;

Error kb_error(std::string_view text) { return Error{std::string(text)}; }

// The real cause goes to the log, while the caller gets one fixed text whatever went wrong on the
// wire.
std::string kb_transport_error(const net::HttpError& error) {
  log::warn(kTarget, "kb: transport error", {{"error", error.text()}});
  return std::string(kKbTransport);
}

std::string kb_unexpected_shape() {
  log::warn(kTarget, "kb: unexpected response shape");
  return std::string(kKbUnexpectedShape);
}

// The body of a 2xx answer; an answer past its size limit or cut short is
// logged with the reason before it counts as an unexpected answer.
std::optional<std::string> kb_answer_body(const net::HttpResponse& response) {
  auto bytes = net::read_body_bytes(response);
  if (bytes) return std::move(bytes.value());
  log::warn(kTarget, "kb: answer not read", {{"error", bytes.error()}});
  return std::nullopt;
}

// The nesting depth is checked before the parser runs, so text nested too deeply is refused
// without being parsed. Malformed text gives nothing instead of an exception.
std::optional<Json> parse_strict(std::string_view text) {
  if (!json_depth_within(text)) return std::nullopt;
  try {
    return Json::parse(text);
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

// Reads `fields` of `value` in order into a record of the same order: each
// present, texts as strings, counts as unsigned 64-bit integers.
enum class FieldKind { Text, Count };
struct FieldSpec {
  const char* name;
  FieldKind kind;
};

// Copies only the listed fields and gives nothing at the first one that is missing or of the wrong
// kind, so a caller never gets half a record.
template <std::size_t N>
std::optional<Json> read_record(const Json& value, const std::array<FieldSpec, N>& fields) {
  if (!value.is_object()) return std::nullopt;
  Json record = Json::object();
  for (const auto& field : fields) {
    auto it = value.find(field.name);
    if (it == value.end()) return std::nullopt;
    // The test looks at how the number was written: 12 passes as a count, while 12.0, -12 and "12"
    // are refused.
    const bool fits = field.kind == FieldKind::Text ? it->is_string() : it->is_number_unsigned();
    if (!fits) return std::nullopt;
    record[field.name] = *it;
  }
  return record;
}

// These tables decide what reaches the caller. A field the server adds is dropped until it is
// listed here, and a listed field the server leaves out makes the whole answer unexpected.
constexpr std::array<FieldSpec, 4> kDocFields{{{"doc_id", FieldKind::Text}, {"doc_name", FieldKind::Text}, {"chunks", FieldKind::Count}, {"bytes", FieldKind::Count}}};
constexpr std::array<FieldSpec, 2> kDocTextFields{{{"doc_name", FieldKind::Text}, {"text", FieldKind::Text}}};
constexpr std::array<FieldSpec, 2> kUsageFields{{{"used_bytes", FieldKind::Count}, {"max_bytes", FieldKind::Count}}};

template <std::size_t N>
std::optional<Json> read_record_text(std::string_view text, const std::array<FieldSpec, N>& fields) {
  auto value = parse_strict(text);
  if (!value) return std::nullopt;
  return read_record(*value, fields);
}

// Reads `detail.code`, giving nothing when a level is absent or has another type. The text is
// returned as received; which codes count is decided by the caller.
std::optional<std::string> embedding_code(const Json& body) {
  if (!body.is_object()) return std::nullopt;
  auto detail = body.find("detail");
  if (detail == body.end() || !detail->is_object()) return std::nullopt;
  auto code = detail->find("code");
  if (code == detail->end() || !code->is_string()) return std::nullopt;
  return code->get<std::string>();
}

bool is_server_status(long status) { return status >= 500 && status <= 599; }

std::string kb_url(const KbServices& services, const std::string& path) { return account::backend_url(services.base_url, path); }

// Sends one prepared request; the answer or the command's failure text.
shell::Task<Result<net::HttpResponse>> send_kb_request(const KbServices& services, net::HttpRequest request) {
  // `services` is held by reference across both waits, so callers must await this task while their
  // own copy is alive. A refused authorization ends it before anything is sent.
  auto authorized = co_await services.authorize(std::move(request));
  if (!authorized) co_return Error{authorized.error()};
  auto sent = co_await services.http->send(std::move(authorized.value()));
  if (!sent) co_return Error{kb_transport_error(sent.failure())};
  co_return std::move(sent.value());
}

// The document's id first, then the profile's; nothing when both are valid.
std::optional<Error> invalid_doc_ids(const std::string& doc_id, const std::string& profile_id) {
  // Document ids follow the profile rule too. It lets through no "/", "?" or "%", so an id can be
  // joined into a URL path without escaping.
  if (!is_valid_profile_id(doc_id)) return kb_error(kKbInvalidDoc);
  if (!is_valid_profile_id(profile_id)) return kb_error(kKbInvalidProfile);
  return std::nullopt;
}

// The path common to the reads. `read` gets a view into a local body and returns an owned record,
// or nothing when the shape is wrong. Services come by value, so they last through the waits.
template <class Reader>
shell::Task<records::JsonResult> get_kb_record(KbServices services, std::string path, std::string profile_id, Reader read) {
  auto request = net::http_request(net::HttpMethod::Get, kb_url(services, path));
  request.with_query_pairs({{"profile_id", profile_id}});
  auto answer = co_await send_kb_request(services, std::move(request));
  if (!answer) co_return Error{answer.error()};
  // The status is judged first, because kb_backend_error reads the body of a failed answer itself
  // and the reader understands only successful ones.
  if (!answer->success()) co_return Error{kb_backend_error(answer.value())};
  auto bytes = kb_answer_body(answer.value());
  if (!bytes) co_return Error{kb_unexpected_shape()};
  auto record = read(std::string_view(*bytes));
  if (!record) co_return Error{kb_unexpected_shape()};
  co_return std::move(*record);
}

}  // namespace

KbServices kb_services(shell::App& app) {
  KbServices services;
  services.http = account::auth_runtime(app)->deps.http;
  services.base_url = account::backend_base_url();
  // The callback holds the app weakly: it does not keep a closing app alive, and a later request
  // fails with a plain error.
  std::weak_ptr<shell::App> weak = app.shared_from_this();
  services.authorize = [weak](net::HttpRequest request) -> shell::Task<Result<net::HttpRequest>> {
    auto alive = weak.lock();
    if (!alive) co_return Error{"application closed"};
    co_return co_await account::authorized_request(*alive, std::move(request));
  };
  services.clock = std::make_shared<SteadyCoachClock>();
  return services;
}

std::string kb_mime_type(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  // "Report.PDF" gives "PDF", then "pdf". A name without a dot is taken whole, so "readme" falls
  // through to plain text but a file named just "pdf" counts as a PDF.
  const auto ending = dot == std::string_view::npos ? file_name : file_name.substr(dot + 1);
  // No character outside ASCII lower-cases to a letter of these endings, so
  // ASCII lower-casing chooses as full Unicode lower-casing would.
  std::string lower;
  lower.reserve(ending.size());
  for (char c : ending) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  if (lower == "md") return "text/markdown";
  if (lower == "pdf") return "application/pdf";
  if (lower == "docx") return "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
  return "text/plain";
}

// Picks one text for a non-2xx answer. Sign-in statuses come first, then an object `detail`, then
// a text `detail`, and last the bare status. A body that cannot be read or parsed simply leaves
// the choice to the status.
std::string kb_backend_error(const net::HttpResponse& response) {
  auto bytes = net::read_body_bytes(response);
  // Invalid bytes are replaced before parsing, since the parser would refuse the whole answer for
  // one of them.
  const std::string text = utf8_lossy(bytes ? std::string_view(bytes.value()) : std::string_view());
  const auto body = parse_strict(text);
  const auto code = body ? embedding_code(*body) : std::nullopt;
  // Only the two known codes are written to the log; any other is logged as "unknown", so text
  // chosen by the server stays out of it.
  const bool known = code && (*code == "kb_embedding_rejected" || *code == "kb_embedding_unavailable");
  log::warn(kTarget, "kb: backend non-2xx", {{"status", static_cast<std::int64_t>(response.status)}, {"category", known ? *code : std::string("unknown")}});

  const long status = response.status;
  // Comes before the body is consulted, so no detail text can hide that the user has to sign in
  // again.
  if (status == 401 || status == 403) return std::string(kSignInAgain);
  if (body && body->is_object()) {
    auto detail = body->find("detail");
    if (detail != body->end() && detail->is_object()) {
      // A known code decides whatever the status is. Otherwise the status does: an unknown code
      // with 422 gives kTryAnother, with 503 kServerDown.
      if (code == "kb_embedding_rejected") return std::string(kRejected);
      if (code == "kb_embedding_unavailable") return std::string(kUnavailable);
      return std::string(is_server_status(status) ? kServerDown : kTryAnother);
    }
    if (detail != body->end() && detail->is_string()) {
      const auto trimmed = trim_white_space(detail->get<std::string>());
      // A blank detail says nothing to the user, so it falls through to the texts chosen by
      // status.
      if (!trimmed.empty()) {
        // Outside 5xx the server's own words are passed on, cut to the limit. A 413 with the
        // detail "too big" returns "too big"; a 500 with the same detail returns kServerDown.
        if (!is_server_status(status)) return first_scalars(trimmed, kMaxDetailChars);
        // For a 5xx only the texts known here are recognised, so internal server messages do not
        // reach the user.
        if (trimmed == kRejected || trimmed == kRejectedByService) return std::string(kRejected);
        if (trimmed == kUnavailable) return std::string(kUnavailable);
        return std::string(kServerDown);
      }
    }
  }
  // Reached by a 429 without a usable detail; one with a text detail has already returned that
  // text.
  if (status == 429) return std::string(kTooMany);
  if (status >= 400 && status <= 499) return std::string(kTryAnother);
  if (is_server_status(status)) return std::string(kServerDown);
  // Left for statuses outside 400 to 599, such as an unfollowed 302.
  return fmt::format("Ошибка сервера ({}). Попробуйте ещё раз.", status);
}

std::optional<Json> read_kb_doc(std::string_view text) { return read_record_text(text, kDocFields); }
std::optional<Json> read_kb_doc_text(std::string_view text) { return read_record_text(text, kDocTextFields); }
std::optional<Json> read_kb_usage(std::string_view text) { return read_record_text(text, kUsageFields); }

std::optional<Json> read_kb_doc_list(std::string_view text) {
  auto value = parse_strict(text);
  if (!value || !value->is_object()) return std::nullopt;
  auto docs = value->find("docs");
  if (docs == value->end() || !docs->is_array()) return std::nullopt;
  Json list = Json::array();
  for (const auto& item : *docs) {
    auto doc = read_record(item, kDocFields);
    // One malformed document refuses the whole list, so the user is not shown a list with silent
    // gaps. An empty array is a valid, empty list.
    if (!doc) return std::nullopt;
    list.push_back(std::move(*doc));
  }
  return Json{{"docs", std::move(list)}};
}

shell::Task<records::JsonResult> run_kb_list(KbServices services, std::string profile_id) {
  // Checked before the request is built, so an invalid profile costs no network call and gets its
  // own code.
  if (!is_valid_profile_id(profile_id)) co_return kb_error(kKbInvalidProfile);
  auto reader = [](std::string_view text) { return read_kb_doc_list(text); };
  co_return co_await get_kb_record(std::move(services), "/api/kb/docs", std::move(profile_id), reader);
}

shell::Task<records::JsonResult> run_kb_doc_text(KbServices services, std::string doc_id, std::string profile_id) {
  if (auto invalid = invalid_doc_ids(doc_id, profile_id)) co_return std::move(*invalid);
  auto reader = [](std::string_view text) { return read_kb_doc_text(text); };
  co_return co_await get_kb_record(std::move(services), "/api/kb/docs/" + doc_id + "/text", std::move(profile_id), reader);
}

shell::Task<records::JsonResult> run_kb_usage(KbServices services, std::string profile_id) {
  if (!is_valid_profile_id(profile_id)) co_return kb_error(kKbInvalidProfile);
  auto reader = [](std::string_view text) { return read_kb_usage(text); };
  co_return co_await get_kb_record(std::move(services), "/api/kb/usage", std::move(profile_id), reader);
}

// Does not go through get_kb_record because a successful delete is known by its status alone; its
// body is not looked at.
shell::Task<records::JsonResult> run_kb_delete(KbServices services, std::string doc_id, std::string profile_id) {
  if (auto invalid = invalid_doc_ids(doc_id, profile_id)) co_return std::move(*invalid);
  auto request = net::http_request(net::HttpMethod::Delete, kb_url(services, "/api/kb/docs/" + doc_id));
  request.with_query_pairs({{"profile_id", profile_id}});
  auto answer = co_await send_kb_request(services, std::move(request));
  if (!answer) co_return Error{answer.error()};
  if (!answer->success()) co_return Error{kb_backend_error(answer.value())};
  co_return Json(nullptr);
}

shell::Task<records::JsonResult> run_kb_upload(KbServices services, std::string name, std::string data_base64, std::string profile_id) {
  if (!is_valid_profile_id(profile_id)) co_return kb_error(kKbInvalidProfile);
  auto decoded = decode_base64_standard(data_base64);
  if (!decoded) co_return kb_error(kKbUnreadableFile);
  // Frees the encoded text before the sending starts, as it is a third larger than the file: 30 MB
  // of data takes 40 MB in base64. `clear` alone would keep the capacity.
  data_base64.clear();
  data_base64.shrink_to_fit();
  const std::string bytes = std::move(decoded.value());
  const std::string mime = kb_mime_type(name);

  const auto& timings = services.timings;
  // Fixed once, after decoding. Attempts and the pauses between them all draw on it, so retries
  // cannot lengthen the upload.
  const auto deadline = services.clock->now() + timings.deadline;
  // Already set for the case where the loop ends before anything was sent.
  std::string last_error(kKbTransport);
  for (int attempt = 0; attempt < timings.max_attempts; ++attempt) {
    if (attempt > 0) co_await services.clock->sleep_for(timings.retry_pause);
    const auto left = time_left(services.clock->now(), deadline);
    // Too little time for a useful attempt ends the loop: with a floor of 5 seconds and 3 left,
    // nothing more is sent. Exactly 5 left would still go ahead. The rule holds for the first
    // attempt too.
    if (left < timings.attempt_floor) break;

    // Part, form and request are moved away by sending, so each attempt builds them anew from
    // `bytes`, which stays unchanged throughout.
    auto part = net::new_multipart_file_part(bytes);
    part.with_file_name(name).with_mime_type(mime);
    auto form = net::push_multipart_part(net::MultipartForm{}, "file", std::move(part));
    form = net::push_multipart_part(std::move(form), "profile_id", net::MultipartPart{.data = profile_id});
    auto request = net::http_request(net::HttpMethod::Post, kb_url(services, "/api/kb/upload"));
    request.with_multipart(std::move(form)).with_timeout(left);
    // A request that could not be built would fail the same way next time, so it ends the upload
    // without a retry.
    if (request.error()) co_return kb_error(kKbUnpreparedFile);

    // Authorization is asked for on each attempt, not carried over from the last one. Its failure
    // is final.
    auto authorized = co_await services.authorize(std::move(request));
    if (!authorized) co_return Error{authorized.error()};
    auto sent = co_await services.http->send(std::move(authorized.value()));
    // Only a missing answer leads to another attempt. Once the server has answered, even with a
    // 503 or an unreadable body, the outcome is final and the file is not posted again.
    if (!sent) {
      last_error = kb_transport_error(sent.failure());
      continue;
    }
    const auto& answer = sent.value();
    if (!answer.success()) co_return Error{kb_backend_error(answer)};
    auto body = kb_answer_body(answer);
    auto doc = body ? read_kb_doc(*body) : std::nullopt;
    if (!doc) co_return Error{kb_unexpected_shape()};
    co_return std::move(*doc);
  }
  // Attempts or time have run out, and the latest transport failure is what the caller hears.
  co_return Error{last_error};
}

}  // namespace briva::coach

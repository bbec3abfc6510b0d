/*
 * Sends a question about a meeting together with files, and fetches the text or the bytes of files
 * attached earlier. A question passes through check_ask_arguments, the access token, ask_request,
 * which decodes the files and builds the form, and post_ask; the first step that fails ends the
 * command with its error text. Both downloads share meeting_attachment_request and differ in the
 * last path segment, the body limit and how the answer is read. The token state, HTTP client and
 * client session id come from the app.
 */
#include "account/meeting_attachments.hpp"


#include <fmt/format.h>

#include "account/access_token.hpp"
#include "account/ask_contract.hpp"
#include "account/backend_config.hpp"
#include "account/canonical_uuid.hpp"
#include "account/client_headers.hpp"
#include "account/commands.hpp"
#include "account/proxy_answers.hpp"
#include "base/base64.hpp"
#include "records/app_state.hpp"

namespace briva::account {

namespace {

using shell::Json;

constexpr std::string_view kUnauthorized = "unauthorized: home window only";
constexpr std::string_view kTooLargeAttachment = "Вложение превышает допустимый размер";

// The characters HTTP allows in a token. Space, "/", ";", "=", quotes and bytes above 0x7F are
// outside the set, so they can serve as separators or be refused.
bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Empty text is refused too, which is what makes "/png" and "image/" fail in is_valid_mime_type.
bool is_token(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), is_token_char); }

std::string_view trim_spaces(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// One "name=value" parameter; the value a token or a quoted string.
bool is_mime_parameter(std::string_view text) {
  // Space is dropped only around the whole parameter: " charset=utf-8" passes, but "charset =
  // utf-8" fails because the name then ends in a space, which is no token character.
  text = trim_spaces(text);
  const auto eq = text.find('=');
  if (eq == std::string_view::npos || !is_token(text.substr(0, eq))) return false;
  auto value = text.substr(eq + 1);
  if (is_token(value)) return true;
  // The size check keeps a lone quote from counting as both the opening and the closing one.
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return false;
  value = value.substr(1, value.size() - 2);
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    if (c == '\\') {
      // A backslash must have a character to escape. In "a\" the closing quote is itself escaped,
      // so the inner text ends in a backslash and is refused.
      if (++i == value.size()) return false;
    } else if (c == '"' || (c < 0x20 && c != '\t') || c == 0x7F) {
      return false;
    }
  }
  return true;
}

// Errors in the shape of `files` go through here, so each of them names the argument and the
// command.
std::string files_argument_error(std::string_view reason) {
  return fmt::format("invalid args `files` for command `meeting_ask_with_attachments`: {}", reason);
}

// The ids are put into the path without escaping here, so callers check them with
// is_canonical_uuid first.
std::string attachment_url(const std::string& meeting_id, const std::string& attachment_id, const std::string& kind) {
  return backend_url(backend_base_url(), fmt::format("/api/meetings/{}/attachments/{}/{}", meeting_id, attachment_id, kind));
}

std::string ask_url(const std::string& meeting_id, bool full_v1) {
  return backend_url(backend_base_url(),
                     fmt::format("/api/meetings/{}/{}", meeting_id, full_v1 ? "ask-with-attachments/full-context" : "ask-with-attachments"));
}

// The POST of a checked question (files decoded and checked here, after
// the token): multipart form, bearer token, client headers and the
// time-out; neither X-App-Secret nor X-Client-Session.
Result<net::HttpRequest> ask_request(const std::string& meeting_id, std::string question, std::string user_mode, bool smart, CheckedAsk checked,
                                const std::string& access_token) {
  // The files are decoded while checked still owns them; the result has one entry for each upload,
  // in the same order, and build_ask_form pairs the two by index.
  auto decoded = decode_attachment_files(checked.uploads);
  if (!decoded) return err(decoded.error());
  // Moves the uploads and the request id out of checked. Its full_v1 flag is a plain bool and
  // stays readable for the URL and the time-out below.
  AskWithAttachments ask{std::move(question), std::move(user_mode), smart, std::move(checked.client_request_id), std::move(checked.uploads)};
  auto form = build_ask_form(ask, std::move(decoded.value()));
  if (!form) return err(form.error());
  auto request = net::http_request(net::HttpMethod::Post, ask_url(meeting_id, checked.full_v1));
  request.with_multipart(std::move(form.value()));
  // Eleven minutes for a full-v1 question, five for a plain one.
  request.with_bearer_auth(access_token).with_timeout(checked.full_v1 ? std::chrono::seconds(660) : std::chrono::seconds(300));
  apply_client_headers(request);
  return request;
}

// The body is read before the status is looked at; an empty body is not JSON.
records::JsonResult read_ask_answer(const net::HttpResponse& response, bool full_v1) {
  auto bytes = net::read_body_bytes(response);
  if (!bytes) return err("read body: " + bytes.error());
  if (!response.success()) return err(http_status_failure(response));
  auto answer = parse_json_text(*bytes);
  if (!answer) return err(answer.error());
  // An answer with a success status that parses as JSON is still refused when check_ask_receipt
  // does not accept it for this mode.
  if (!check_ask_receipt(*bytes, full_v1)) return err("coach_service_unavailable");
  return std::move(answer.value());
}

// Checks the backend's contract versions first in full-v1 mode.
shell::Task<records::JsonResult> post_ask(std::shared_ptr<net::HttpClient> http, net::HttpRequest request, bool full_v1, std::string access_token,
                                           std::string session_id) {
  if (full_v1) {
    // A failed version check returns before the question is sent. The token and session id can be
    // moved because only this call needs them; the request already carries its own bearer header.
    auto versions = co_await fetch_coach_context_versions(http, std::move(access_token), std::move(session_id));
    if (!versions) co_return err(versions.error());
  }
  auto sent = co_await http->send(std::move(request));
  if (!sent) co_return err(network_failure(sent.failure()));
  co_return read_ask_answer(sent.value(), full_v1);
}

}  // namespace

// Takes a file record either as an object with the three keys or as an array of three in the order
// of kKeys, so ["a.png", "aGk=", "image/png"] is a valid file. Both forms fill the same pointers,
// and one string check then serves both. Further keys of an object are ignored; an array of
// another length is an error.
Result<MeetingAttachmentUpload> read_meeting_attachment_upload(const Json& value) {
  static constexpr std::array<const char*, 3> kKeys = {"name", "dataBase64", "mediaType"};
  std::array<const Json*, 3> fields{};
  if (value.is_object()) {
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      auto it = value.find(kKeys[i]);
      // The keys are tried in order, so an empty object is reported as missing `name`.
      if (it == value.end()) return err(files_argument_error(fmt::format("missing field `{}`", kKeys[i])));
      fields[i] = &*it;
    }
  } else if (value.is_array()) {
    if (value.size() != 3) return err(files_argument_error(fmt::format("invalid length {}, expected 3 elements", value.size())));
    for (std::size_t i = 0; i < 3; ++i) fields[i] = &value[i];
  } else {
    return err(files_argument_error("expected a map or a sequence of three strings"));
  }
  for (std::size_t i = 0; i < 3; ++i)
    if (!fields[i]->is_string()) return err(files_argument_error(fmt::format("`{}` must be a string", kKeys[i])));
  return MeetingAttachmentUpload{fields[0]->get<std::string>(), fields[1]->get<std::string>(), fields[2]->get<std::string>()};
}

// Checks the type and subtype first, then each parameter. For image/png; a="x;y" the essence is
// image/png, and the semicolon between the quotes does not split, so a="x;y" is checked as one
// parameter.
bool is_valid_mime_type(std::string_view text) {
  const auto semicolon = text.find(';');
  const auto essence = trim_spaces(text.substr(0, semicolon));
  const auto slash = essence.find('/');
  if (slash == std::string_view::npos || !is_token(essence.substr(0, slash)) || !is_token(essence.substr(slash + 1))) return false;
  if (semicolon == std::string_view::npos) return true;
  // Parameters, split at the semicolons outside quoted values.
  auto params = text.substr(semicolon + 1);
  // The start of the current parameter. For "a=1;b=2" the first part is closed at i = 3, start
  // becomes 4, and the second is closed at i = 7, the end of the text. "image/png;" leaves one
  // empty parameter and is refused.
  std::size_t start = 0;
  bool quoted = false;
  for (std::size_t i = 0; i <= params.size(); ++i) {
    // Inside quotes a backslash hides the next character, so an escaped quote does not end the
    // value.
    if (i < params.size() && quoted && params[i] == '\\') {
      ++i;
    } else if (i < params.size() && params[i] == '"') {
      quoted = !quoted;
    } else if (i == params.size() || (!quoted && params[i] == ';')) {
      if (!is_mime_parameter(params.substr(start, i - start))) return false;
      start = i + 1;
    }
  }
  return true;
}

Result<std::vector<std::string>> decode_attachment_files(const std::vector<MeetingAttachmentUpload>& files) {
  std::vector<std::string> decoded;
  decoded.reserve(files.size());
  std::size_t total = 0;
  for (const auto& file : files) {
    // Judged by the length of the base64 text, so an oversized file is refused before memory is
    // spent on decoding it.
    if (file.data_base64.size() > kMaxAttachmentBase64Chars) return err(file.name + ": файл больше 20 МБ");
    auto bytes = decode_base64_standard(file.data_base64);
    if (!bytes) return err(file.name + ": не удалось прочитать файл");
    // The text length is only a rough bound, so the decoded size is checked as well.
    if (bytes->size() > kMaxAttachmentBytes) return err(file.name + ": файл больше 20 МБ");
    total += bytes->size();
    // Checked after each file, so decoding stops at the one that crosses the limit: three files of
    // 18 MB pass one by one, but the third brings the sum to 54 MB.
    if (total > kMaxAttachmentTotalBytes) return err("Общий размер вложений больше 50 МБ");
    decoded.push_back(std::move(bytes.value()));
  }
  return decoded;
}

Result<std::string> attachment_content_base64(const net::HttpResponse& response) {
  // Comes before the body is read, so a transfer cut off at the limit gives the size message and
  // not a read error.
  if (response.body_limit_exceeded) return err(std::string(kTooLargeAttachment));
  auto bytes = net::read_body_bytes(response);
  if (!bytes) return err("read body: " + bytes.error());
  if (bytes->size() > kMaxAttachmentBytes) return err(std::string(kTooLargeAttachment));
  return encode_base64_standard(*bytes);
}

// The same false report of g++ 12 as for meeting_ask_with_attachments below.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
shell::Task<Result<net::HttpResponse>> meeting_attachment_request(std::shared_ptr<shell::App> app, std::string window_label,
                                                             std::string meeting_id, std::string attachment_id, std::string kind,
                                                             std::optional<std::size_t> body_limit) {
  // The window and both ids are checked before the token is asked for, so a refused call causes no
  // token work and no request.
  if (window_label != "home") co_return err(std::string(kUnauthorized));
  if (!is_canonical_uuid(meeting_id) || !is_canonical_uuid(attachment_id)) co_return err("Некорректное вложение");
  auto token = co_await ensure_access_token(*app);
  if (!token) co_return err(token_error_message(token.failure()));

  auto request = net::http_request(net::HttpMethod::Get, attachment_url(meeting_id, attachment_id, kind));
  request.with_bearer_auth(token.value()).with_timeout(std::chrono::seconds(60));
  if (body_limit) request.with_body_limit(*body_limit);
  apply_client_headers(request);
  auto http = auth_runtime(*app)->deps.http;
  auto sent = co_await http->send(std::move(request));
  if (!sent) co_return err(network_failure(sent.failure()));
  // A failure status ends here, so the two callers read the body of successful answers only.
  if (!sent->success()) co_return err(http_status_failure(sent.value()));
  co_return std::move(sent.value());
}
#pragma GCC diagnostic pop

// Stops at the first bad record. An empty list passes here; check_ask_arguments limits the count.
Result<std::vector<MeetingAttachmentUpload>> read_meeting_attachment_uploads(const Json& files) {
  if (!files.is_array()) return err(files_argument_error("expected a sequence"));
  std::vector<MeetingAttachmentUpload> uploads;
  for (const auto& item : files) {
    auto upload = read_meeting_attachment_upload(item);
    if (!upload) return err(upload.error());
    uploads.push_back(std::move(upload.value()));
  }
  return uploads;
}

// The order of the checks decides which error the caller sees: the shape of `files`, the window,
// the meeting id, the number of files, then the context arguments. Nothing is decoded or sent yet.
Result<CheckedAsk> check_ask_arguments(std::string_view window_label, std::string_view meeting_id, const Json& files,
                                       const std::optional<std::string>& context_contract,
                                       const std::optional<std::string>& client_request_id) {
  auto uploads = read_meeting_attachment_uploads(files);
  if (!uploads) return err(uploads.error());
  if (window_label != "home") return err(std::string(kUnauthorized));
  if (!is_canonical_uuid(meeting_id)) return err("Некорректная встреча");
  if (uploads->empty() || uploads->size() > kMaxAttachmentFiles) return err("Выберите от одного до пяти файлов");
  CheckedAsk checked;
  // The two context arguments belong together. If either is given, the contract must be the
  // full-v1 one and the request id a canonical UUID; one alone is an error, not a plain question.
  if (context_contract || client_request_id) {
    checked.full_v1 = context_contract && *context_contract == kFullV1Contract && client_request_id && is_canonical_uuid(*client_request_id);
    if (!checked.full_v1) return err("coach_context_not_started");
    checked.client_request_id = client_request_id;
  }
  checked.uploads = std::move(uploads.value());
  return checked;
}

// decoded must hold one entry for each of ask.files, in the same order. It is taken by value
// because its strings are moved into the parts.
Result<net::MultipartForm> build_ask_form(const AskWithAttachments& ask, std::vector<std::string> decoded) {
  net::MultipartForm form;
  form = net::push_multipart_part(std::move(form), "question", net::MultipartPart{{}, ask.question, std::nullopt, std::nullopt});
  form = net::push_multipart_part(std::move(form), "user_mode", net::MultipartPart{{}, ask.user_mode, std::nullopt, std::nullopt});
  // Left out when false, so the form has no "smart" part with another value.
  if (ask.smart) form = net::push_multipart_part(std::move(form), "smart", net::MultipartPart{{}, "true", std::nullopt, std::nullopt});
  // check_ask_arguments keeps a request id only in full-v1 mode, so its presence also decides
  // whether the contract part is sent.
  if (ask.client_request_id) {
    form = net::push_multipart_part(std::move(form), "context_contract", net::MultipartPart{{}, std::string(kFullV1Contract), std::nullopt, std::nullopt});
    form = net::push_multipart_part(std::move(form), "client_request_id", net::MultipartPart{{}, *ask.client_request_id, std::nullopt, std::nullopt});
  }
  for (std::size_t i = 0; i < ask.files.size(); ++i) {
    const auto& file = ask.files[i];
    // One file with a malformed media type fails the whole form, before anything is sent.
    if (!is_valid_mime_type(file.media_type)) return err("Не удалось определить тип файла");
    auto part = net::new_multipart_file_part(std::move(decoded[i]));
    part.with_file_name(file.name).with_mime_type(file.media_type);
    form = net::push_multipart_part(std::move(form), "files", std::move(part));
  }
  return form;
}

// g++ 12 reports a mismatched operator delete for this coroutine's frame
// after inlining; Asio's frame allocates and frees through its own matching
// pair, so the report is false and is silenced for this function only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
shell::Task<records::JsonResult> meeting_ask_with_attachments(records::CommandContext ctx, std::string meeting_id, std::string question,
                                                               std::string user_mode, bool smart, Json files,
                                                               std::optional<std::string> context_contract,
                                                               std::optional<std::string> client_request_id) {
  auto checked = check_ask_arguments(ctx.window_label, meeting_id, files, context_contract, client_request_id);
  if (!checked) co_return err(checked.error());
  // Copied now because checked is moved into ask_request below, while post_ask still needs the
  // mode.
  const bool full_v1 = checked->full_v1;

  auto& app = *ctx.app;
  auto token = co_await ensure_access_token(app);
  if (!token) co_return err(token_error_message(token.failure()));
  const std::string access_token = token.value();

  // Decodes the files only after the token has been obtained; a bad file ends the command before
  // any part of the question goes out.
  auto request = ask_request(meeting_id, std::move(question), std::move(user_mode), smart, std::move(checked.value()), access_token);
  if (!request) co_return err(request.error());

  // Stays empty when the app holds no session id. post_ask uses it only for the full-v1 version
  // check.
  std::string session_id;
  if (auto id = app.try_state<records::ClientSessionId>()) session_id = id->value;
  auto http = auth_runtime(app)->deps.http;
  auto prepared = std::move(request.value());
  co_return co_await post_ask(std::move(http), std::move(prepared), full_v1, access_token, std::move(session_id));
}
#pragma GCC diagnostic pop

shell::Task<records::JsonResult> meeting_attachment_text(records::CommandContext ctx, std::string meeting_id, std::string attachment_id) {
  std::string kind = "text";
  // The text of a file of up to 20 MiB, as JSON: room for its escapes.
  constexpr std::size_t kTextAnswerLimit = 64 * 1024 * 1024;
  auto response = co_await meeting_attachment_request(ctx.app, ctx.window_label, std::move(meeting_id), std::move(attachment_id), std::move(kind),
                                                      kTextAnswerLimit);
  if (!response) co_return err(response.error());
  auto bytes = net::read_body_bytes(response.value());
  if (!bytes) co_return err("parse JSON: " + bytes.error());
  auto answer = parse_json_text(*bytes);
  if (!answer) co_return err(answer.error());
  co_return std::move(answer.value());
}

// The size limit applies twice: to the transfer through the request's body limit, and to the
// received bytes in attachment_content_base64. Base64 adds a third, so 20 MiB of file become a
// reply of about 27 MiB.
shell::Task<records::JsonResult> meeting_attachment_content(records::CommandContext ctx, std::string meeting_id, std::string attachment_id) {
  std::string kind = "content";
  // An attachment over the limit is refused without downloading it.
  auto response = co_await meeting_attachment_request(ctx.app, ctx.window_label, std::move(meeting_id), std::move(attachment_id), std::move(kind),
                                                      kMaxAttachmentBytes);
  if (!response) co_return err(response.error());
  auto encoded = attachment_content_base64(response.value());
  if (!encoded) co_return err(encoded.error());
  co_return Json(std::move(encoded.value()));
}

}  // namespace briva::account

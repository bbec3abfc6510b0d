#pragma once
// The knowledge-base commands: a profile's documents listed, read, deleted
// and uploaded, and its storage figures, each a thin authenticated client
// of one backend endpoint under /api/kb/. Every failure is one sentence
// the page can show.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "coach/coach_clock.hpp"
#include "net/http_client.hpp"
#include "platform/shell/app.hpp"
#include "records/command_context.hpp"

namespace briva::coach {

// The upload's time: the whole command's deadline, the pause before the
// second attempt and the least time left worth an attempt.
struct KbUploadTimings {
  std::chrono::milliseconds deadline = std::chrono::seconds(300);
  std::chrono::milliseconds retry_pause = std::chrono::milliseconds(1500);
  std::chrono::milliseconds attempt_floor = std::chrono::seconds(5);
  int max_attempts = 2;
};

// What the commands need of the world; the product's own in kb_services().
struct KbServices {
  std::shared_ptr<net::HttpClient> http;
  std::string base_url;
  // Adds the secret, the client headers and the bearer token; fails with the
  // text the command returns unchanged.
  std::function<shell::Task<Result<net::HttpRequest>>(net::HttpRequest)> authorize;
  std::shared_ptr<CoachClock> clock;
  KbUploadTimings timings;
};

KbServices kb_services(shell::App& app);

inline constexpr std::string_view kKbInvalidProfile = "Некорректный профиль.";
inline constexpr std::string_view kKbInvalidDoc = "Некорректный файл.";
inline constexpr std::string_view kKbUnreadableFile = "Не удалось прочитать файл перед загрузкой.";
inline constexpr std::string_view kKbUnpreparedFile = "Не удалось подготовить файл к загрузке.";
inline constexpr std::string_view kKbTransport = "Нет связи с сервером. Проверьте интернет и повторите попытку.";
inline constexpr std::string_view kKbUnexpectedShape = "Сервис вернул неожиданный ответ. Повторите попытку.";

// The content type of an uploaded file, chosen by the text after its last ".".
std::string kb_mime_type(std::string_view file_name);

// The sentence for a non-2xx answer (logs "kb: backend non-2xx").
std::string kb_backend_error(const net::HttpResponse& response);

// The records, read strictly (every field required, counts non-negative
// 64-bit integers, nothing after the value) and written back in their key
// order; nothing when the text is not the record.
std::optional<shell::Json> read_kb_doc_list(std::string_view text);
std::optional<shell::Json> read_kb_doc(std::string_view text);
std::optional<shell::Json> read_kb_doc_text(std::string_view text);
std::optional<shell::Json> read_kb_usage(std::string_view text);

shell::Task<records::JsonResult> run_kb_list(KbServices services, std::string profile_id);
shell::Task<records::JsonResult> run_kb_doc_text(KbServices services, std::string doc_id, std::string profile_id);
shell::Task<records::JsonResult> run_kb_delete(KbServices services, std::string doc_id, std::string profile_id);
shell::Task<records::JsonResult> run_kb_usage(KbServices services, std::string profile_id);
shell::Task<records::JsonResult> run_kb_upload(KbServices services, std::string name, std::string data_base64, std::string profile_id);

}  // namespace briva::coach

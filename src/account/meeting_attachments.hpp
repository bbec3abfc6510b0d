#pragma once
// Questions over a finished meeting with up to five attached files, and
// the files attached to earlier questions read back as text or as their
// bytes. Files travel between page and back end as base64 text; the limits
// are checked on that text before decoding and on the declared length
// before downloading.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "net/http_request.hpp"
#include "net/http_response.hpp"
#include "platform/shell/app.hpp"
#include "platform/shell/async.hpp"

namespace briva::account {

inline constexpr std::size_t kMaxAttachmentFiles = 5;
inline constexpr std::size_t kMaxAttachmentBytes = 20'971'520;        // 20 MiB, one file and one read-back
inline constexpr std::size_t kMaxAttachmentBase64Chars = 27'962'032;  // the base64 text of 20 MiB
inline constexpr std::size_t kMaxAttachmentTotalBytes = 52'428'800;   // 50 MiB, all files of one question

// One attached file as the page sends it.
struct MeetingAttachmentUpload {
  std::string name;
  std::string data_base64;
  std::string media_type;
};

// From {name, dataBase64, mediaType} (other keys ignored) or an array of
// the three in that order; every one a required string.
Result<MeetingAttachmentUpload> read_meeting_attachment_upload(const shell::Json& value);

// Every entry of the `files` argument read as an upload; the command
// layer's argument error naming `files` otherwise.
Result<std::vector<MeetingAttachmentUpload>> read_meeting_attachment_uploads(const shell::Json& files);

// "type/subtype" of token characters, optionally followed by parameters.
bool is_valid_mime_type(std::string_view text);

// The decoded files, checked one after the other against the size limits
// with a running total.
Result<std::vector<std::string>> decode_attachment_files(const std::vector<MeetingAttachmentUpload>& files);

// The checks before the token, in order: the `files` argument, the home
// window, the meeting id, 1 to 5 files, the contract ("full-v1" with a
// canonical client request id, or neither).
struct CheckedAsk {
  std::vector<MeetingAttachmentUpload> uploads;
  bool full_v1 = false;
  std::optional<std::string> client_request_id;  // full-v1 only
};
Result<CheckedAsk> check_ask_arguments(std::string_view window_label, std::string_view meeting_id, const shell::Json& files,
                                       const std::optional<std::string>& context_contract,
                                       const std::optional<std::string>& client_request_id);

// A checked question: the client request id only in full-v1 mode.
struct AskWithAttachments {
  std::string question;
  std::string user_mode;
  bool smart = false;
  std::optional<std::string> client_request_id;
  std::vector<MeetingAttachmentUpload> files;
};

// The multipart form in its fixed field order: question, user_mode,
// smart ("true", only when set), context_contract and client_request_id
// (full-v1 only), then one "files" part per file. "Не удалось определить
// тип файла" for a media type that is not a MIME type.
Result<net::MultipartForm> build_ask_form(const AskWithAttachments& ask, std::vector<std::string> decoded);

// The shared read of an attachment: window and id checks, the token, GET
// .../attachments/{id}/{kind} (60 s), reading at most `body_limit` bytes of
// the body when given. A 2xx response or an error text.
shell::Task<Result<net::HttpResponse>> meeting_attachment_request(std::shared_ptr<shell::App> app, std::string window_label,
                                                             std::string meeting_id, std::string attachment_id, std::string kind,
                                                             std::optional<std::size_t> body_limit = std::nullopt);

// The bytes of a read-back attachment as standard base64, or "Вложение
// превышает допустимый размер" when the body passed its limit of 20 MiB
// (declared or read); "read body: " when the body broke off.
Result<std::string> attachment_content_base64(const net::HttpResponse& response);

}  // namespace briva::account

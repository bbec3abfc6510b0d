/*
 * Uploads and removes the user's portal picture and fetches a translation catalogue. Each command
 * checks its arguments or window first, builds a request on sp_api_base_url and ends in
 * send_to_portal, which turns the reply into JSON or an error text. The two picture commands also
 * fetch an access token before building their request.
 */
#include "account/portal_avatar.hpp"

#include <algorithm>
#include <array>

#include "account/access_token.hpp"
#include "account/commands.hpp"
#include "account/portal_proxy.hpp"
#include "account/proxy_answers.hpp"
#include "base/base64.hpp"

namespace briva::account {

namespace {

constexpr std::string_view kTooLarge = "Файл больше 2 МБ. Выберите картинку поменьше.";
constexpr std::string_view kAvatarPath = "/api/v1/users/me/avatar";

// Holds the client by value, so the coroutine keeps it alive until the reply is in. A request that
// got no reply fails here; a reply with a bad status fails in read_sp_api_response.
shell::Task<records::JsonResult> send_to_portal(std::shared_ptr<net::HttpClient> http, net::HttpRequest request) {
  auto sent = co_await http->send(std::move(request));
  if (!sent) co_return err(network_failure(sent.failure()));
  co_return read_sp_api_response(sent.value());
}

// Takes the bytes by value and moves them into the form, so a picture of up to 2 MiB is not copied
// on the way.
net::HttpRequest avatar_upload_request(const std::string& access_token, const std::string& file_name, const std::string& mime, std::string bytes) {
  auto part = net::new_multipart_file_part(std::move(bytes));
  part.with_file_name(file_name).with_mime_type(mime);
  auto form = net::push_multipart_part(net::MultipartForm{}, "file", std::move(part));
  auto request = net::http_request(net::HttpMethod::Post, sp_api_base_url() + std::string(kAvatarPath));
  request.with_bearer_auth(access_token).with_multipart(std::move(form));
  return request;
}

}  // namespace

Result<std::string> checked_avatar_bytes(std::string_view mime, std::string_view data_base64) {
  if (mime != "image/png" && mime != "image/jpeg" && mime != "image/webp") return err("Подойдёт PNG, JPG или WebP.");
  if (data_base64.size() > kMaxAvatarBase64Chars) return err(std::string(kTooLarge));
  auto bytes = decode_base64_standard(data_base64);
  if (!bytes) return err("файл не прочитался: " + bytes.error());
  // Needed besides the length check: 2,796,208 characters can decode to 2,796,208 / 4 * 3 =
  // 2,097,156 bytes, 4 over the limit.
  if (bytes->size() > kMaxAvatarBytes) return err(std::string(kTooLarge));
  return std::move(bytes.value());
}

bool is_portal_catalog_locale(std::string_view locale) {
  static constexpr std::array<std::string_view, 9> kLocales = {"ru", "en", "es", "de", "fr", "ja", "it", "ko", "pt-BR"};
  // Holds the same nine names as kCatalogueLocales in oauth_redirect.cpp. A locale added only
  // there could be chosen for the browser but would be refused here.
  return std::find(kLocales.begin(), kLocales.end(), locale) != kLocales.end();
}

shell::Task<records::JsonResult> sp_upload_avatar(records::CommandContext ctx, std::string file_name, std::string mime,
                                                   std::string data_base64) {
  if (ctx.window_label != "home") co_return err("unauthorized: home window only");
  // Runs before the token is fetched, so an unsuitable file is refused without any request.
  auto bytes = checked_avatar_bytes(mime, data_base64);
  if (!bytes) co_return err(bytes.error());
  // The decoded bytes are all that is needed from here on. Clearing alone would keep the capacity,
  // and up to 2.8 million characters would stay in the coroutine's frame during the waits below.
  data_base64.clear();
  data_base64.shrink_to_fit();

  auto& app = *ctx.app;
  auto token = co_await ensure_access_token(app);
  if (!token) co_return err(token_error_message(token.failure()));

  auto request = avatar_upload_request(token.value(), file_name, mime, std::move(bytes.value()));
  auto http = auth_runtime(app)->deps.http;
  co_return co_await send_to_portal(std::move(http), std::move(request));
}

shell::Task<records::JsonResult> sp_delete_avatar(records::CommandContext ctx) {
  if (ctx.window_label != "home") co_return err("unauthorized: home window only");
  auto& app = *ctx.app;
  auto token = co_await ensure_access_token(app);
  if (!token) co_return err(token_error_message(token.failure()));
  auto request = net::http_request(net::HttpMethod::Delete, sp_api_base_url() + std::string(kAvatarPath));
  request.with_bearer_auth(token.value());
  auto http = auth_runtime(app)->deps.http;
  co_return co_await send_to_portal(std::move(http), std::move(request));
}

shell::Task<records::JsonResult> sp_localization_request(records::CommandContext ctx, std::string locale) {
  // The locale is put into the path unescaped, so this exact match is what keeps other text, such
  // as a slash, out of the URL.
  if (!is_portal_catalog_locale(locale)) co_return err("unsupported locale");
  // The catalogue is public: no token is fetched and none is sent.
  auto request = net::http_request(net::HttpMethod::Get, sp_api_base_url() + "/api/v1/localization/catalog/" + locale);
  auto http = auth_runtime(*ctx.app)->deps.http;
  co_return co_await send_to_portal(std::move(http), std::move(request));
}

}  // namespace briva::account

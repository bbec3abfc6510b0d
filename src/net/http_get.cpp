/*
 * Runs one libcurl easy transfer to its end on the calling thread and turns the outcome into a
 * body, a bare status or an error. http_get keeps a Transfer on its stack and shares it with
 * on_write and on_progress, which libcurl calls from inside curl_easy_perform. A callback that
 * ends the transfer first records the reason as a flag, because libcurl itself reports just a
 * general abort or write error. http_get therefore looks at the flags before it looks at the
 * libcurl code.
 */
#include "net/http_get.hpp"

#include <curl/curl.h>

#include <memory>

#include <fmt/format.h>

namespace briva::net {

namespace {

// The pointers borrow http_get's arguments and handle, so a Transfer must not outlive that call.
struct Transfer {
  CURL* curl = nullptr;
  const HttpGetSettings* settings = nullptr;
  const BlockCallback* on_block = nullptr;
  const StopRequested* stop = nullptr;
  HttpGetResult result;
  std::size_t reported = 0;  // bytes already handed on in blocks
  bool bad_status = false;
  bool stopped = false;
  bool too_large = false;

  // libcurl reports -1 when the length is unknown, which becomes nullopt here.
  std::optional<std::uint64_t> content_length() const {
    curl_off_t length = -1;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0) return std::nullopt;
    return static_cast<std::uint64_t>(length);
  }

  void hand_on(std::size_t bytes) {
    reported += bytes;
    if (*on_block) (*on_block)(bytes, result.content_length);
  }
};

// Once the answer was true it is kept in stopped, and the caller's function is not asked again.
bool stop_requested(Transfer& t) {
  if (!t.stopped && *t.stop && (*t.stop)()) t.stopped = true;
  return t.stopped;
}

// Returning a number other than the bytes offered makes libcurl end the transfer, so each refusal
// sets its flag and returns 0.
std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  if (stop_requested(t)) return 0;
  long status = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) {
    t.result.status = status;
    t.bad_status = true;
    return 0;
  }
  // The head has arrived by the first body chunk, so the length is read here, before hand_on needs
  // it.
  if (t.result.body.empty()) t.result.content_length = t.content_length();
  // Tested before the append, so the stored body never grows past max_bytes.
  if (t.result.body.size() + bytes > t.settings->max_bytes) {
    t.too_large = true;
    return 0;
  }
  t.result.body.append(data, bytes);
  // One chunk may complete several blocks or none. With 65536-byte blocks and a body of 150000
  // bytes, two blocks are reported here (131072) and http_get hands on the last 18928.
  const std::size_t block = t.settings->block_size;
  while (t.result.body.size() - t.reported >= block) t.hand_on(block);
  return bytes;
}

// libcurl also calls this while no data arrives, so a stop request takes effect on a stalled
// connection too. A non-zero return aborts the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return stop_requested(*static_cast<Transfer*>(user)) ? 1 : 0;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

}  // namespace

Result<HttpGetResult> http_get(const std::string& url, const HttpGetSettings& settings, const BlockCallback& on_block,
                               const StopRequested& stop) {
  // A static local is initialised once even with several threads calling; a failed start stays
  // failed for the whole process.
  static const bool curl_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!curl_ready) return err("the HTTP library could not start");
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) return err("the HTTP library could not start");
  Transfer t;
  t.curl = handle.get();
  t.settings = &settings;
  t.on_block = &on_block;
  t.stop = &stop;
  char error_text[CURL_ERROR_SIZE] = {};
  CURL* c = handle.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  // Keeps libcurl from using signals for its timeouts, which would not suit a process with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.total_timeout.count()));
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  const CURLcode code = curl_easy_perform(c);
  // The flags must come before the code check: an aborted transfer also has a code other than
  // CURLE_OK and would otherwise be reported as a transport failure.
  if (t.stopped) return err(std::string(kCancelledText));
  if (t.bad_status) return HttpGetResult{t.result.status, {}, std::nullopt};
  if (t.too_large) return err(fmt::format("the download is larger than {} bytes", settings.max_bytes));
  if (code != CURLE_OK) {
    std::string text = curl_easy_strerror(code);
    if (error_text[0] != '\0' && text != error_text) text += fmt::format(" → {}", error_text);
    return err(text);
  }
  // A response without a body never reaches on_write, so its status and length are read here.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &t.result.status);
  if (t.result.status < 200 || t.result.status > 299) return HttpGetResult{t.result.status, {}, std::nullopt};
  if (t.result.body.empty()) t.result.content_length = t.content_length();
  if (t.result.body.size() > t.reported) t.hand_on(t.result.body.size() - t.reported);
  return std::move(t.result);
}

}  // namespace briva::net

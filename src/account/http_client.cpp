/*
 * Fetches the status and protocol version of a URL with one blocking curl transfer that ends at
 * the first body byte. Each call has its own handle, freed on every return path; the one-time
 * library set-up is all that calls share.
 */
#include "account/http_client.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace briva::account {

namespace {
void init_curl_once() {
  // Racing first callers wait here until the set-up is done, before they create a handle.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Stops the transfer at the first body byte: only the head is wanted.
size_t stop_at_body(char*, size_t, size_t, void*) { return 0; }

std::string version_text(long version) {
  switch (version) {
    case CURL_HTTP_VERSION_1_0: return "HTTP/1.0";
    case CURL_HTTP_VERSION_1_1: return "HTTP/1.1";
    case CURL_HTTP_VERSION_2_0: return "HTTP/2.0";
    case CURL_HTTP_VERSION_3: return "HTTP/3.0";
    default: return "HTTP/?";
  }
}
}  // namespace

Result<ResponseHead> get_response_head(const std::string& url, std::chrono::milliseconds limit, HeadFailure* failure) {
  init_curl_once();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) {
    if (failure) *failure = HeadFailure::Transport;
    return err("http client unavailable");
  }
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_HTTPGET, 1L);
  // Covers the whole transfer, connecting included; curl takes 0 as no limit.
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  // Keeps curl from using signals for time-outs, which do not suit a process with several threads.
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &stop_at_body);
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  CURLcode code = curl_easy_perform(curl.get());
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  // A reply with a body ends in CURLE_WRITE_ERROR because stop_at_body refuses it; with a status
  // already received that is success. A 204 ends in CURLE_OK.
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && status > 0)) {
    if (failure) *failure = code == CURLE_OPERATION_TIMEDOUT ? HeadFailure::Timeout : HeadFailure::Transport;
    return err(curl_easy_strerror(code));
  }
  long version = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_HTTP_VERSION, &version);
  return ResponseHead{status, version_text(version)};
}

}  // namespace briva::account

/*
 * Plays a browser's part in redirect chains with libcurl, and offers an opener that runs such
 * visits in the background. open() works out the URL, appends to three lists in step, and starts a
 * thread that later stores its visit in the slot reserved for it. One mutex guards all of the
 * opener's state, and changed_ wakes the waiting methods after each open and each finished visit.
 * The visits themselves run without the mutex, so slow requests don't block other callers.
 */
#include "support/scripted_browser.hpp"

#include <curl/curl.h>

#include <fstream>
#include <memory>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace briva::testing {

namespace {

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

bool loopback(const std::string& url) {
  return url.rfind("http://127.0.0.1:", 0) == 0 || url.rfind("http://localhost:", 0) == 0;
}

// Where a launcher page sends the browser: the string its script replaces
// the location with. The text itself when it names no such page.
std::string launcher_target(const std::string& opened) {
  // Only an absolute path is taken for a launcher page; a URL is returned as it came.
  if (opened.empty() || opened.front() != '/') return opened;
  std::ifstream in(opened, std::ios::binary);
  const std::string page((std::istreambuf_iterator<char>(in)), {});
  constexpr std::string_view kCall = "location.replace(";
  const auto start = page.find(kCall);
  const auto end = page.find(");</script>", start);
  if (start == std::string::npos || end == std::string::npos) return opened;
  try {
    return nlohmann::json::parse(page.substr(start + kCall.size(), end - start - kCall.size())).get<std::string>();
  } catch (const nlohmann::json::exception&) {
    return opened;
  }
}

}  // namespace

BrowserVisit visit_in_browser(const std::string& start, const UrlRewrite& rewrite) {
  static std::once_flag curl_ready;
  // curl's global setup must not run in several threads at once, and visits may start side by
  // side.
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
  BrowserVisit visit;
  if (!handle) {
    visit.error = "curl_easy_init failed";
    return visit;
  }
  // The same handle serves every hop, so cookies set by one response go out with later requests.
  CURL* curl = handle.get();
  curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");  // the cookie engine, in memory
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  // Visits run on threads of their own, where curl must not use signals for its timeouts.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10000L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &append_body);

  std::string url = start;
  for (int hop = 0; hop < 20; ++hop) {
    if (rewrite) url = rewrite(url);
    // Recorded after the rewrite and before the check, so a refused URL is the last entry in urls.
    visit.urls.push_back(url);
    if (!loopback(url)) {
      visit.error = "refusing to leave this machine: " + url;
      return visit;
    }
    visit.body.clear();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &visit.body);
    if (const CURLcode code = curl_easy_perform(curl); code != CURLE_OK) {
      visit.error = curl_easy_strerror(code);
      return visit;
    }
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &visit.status);
    char* next = nullptr;
    // curl gives the absolute URL it would go to next, or null when the response names none. The
    // string belongs to the handle, so it is copied into url before the next transfer.
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &next);
    if (visit.status < 300 || visit.status > 399 || next == nullptr) return visit;
    url = next;
  }
  // Reached when the 20th response is still a redirect; its target is never requested, and status
  // and body are those of that response.
  visit.error = "too many redirects";
  return visit;
}

BrowserOpener::~BrowserOpener() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    // The threads are taken out under the lock but joined without it, because each one needs the
    // mutex to store its visit and would otherwise never end.
    threads.swap(threads_);
  }
  for (auto& thread : threads) thread.join();
}

Status BrowserOpener::open(const std::string& argument) {
  std::lock_guard lock(mutex_);
  if (failure_) return err(*failure_);
  arguments_.push_back(argument);
  const std::string url = launcher_target(argument);
  opened_.push_back(url);
  // Reserves an empty slot even when not playing, so one index means the same open in all three
  // lists. Without a visit the slot stays empty and wait_visit() runs into its limit.
  visits_.emplace_back();
  if (playing_) {
    const std::size_t index = visits_.size() - 1;
    // The rewrite is copied, so a later set_rewrite() affects only later opens. It is called on
    // the visit's thread without the mutex, and several visits may call it at the same time.
    threads_.emplace_back([this, url, index, rewrite = rewrite_] {
      auto visit = visit_in_browser(url, rewrite);
      std::lock_guard done(mutex_);
      // Found by index, since further opens may have moved the vector's elements in the meantime.
      visits_[index] = std::move(visit);
      changed_.notify_all();
    });
  }
  changed_.notify_all();
  return {};
}

void BrowserOpener::set_playing(bool playing) {
  std::lock_guard lock(mutex_);
  playing_ = playing;
}

void BrowserOpener::set_rewrite(UrlRewrite rewrite) {
  std::lock_guard lock(mutex_);
  rewrite_ = std::move(rewrite);
}

void BrowserOpener::fail_with(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(text);
}

std::vector<std::string> BrowserOpener::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::vector<std::string> BrowserOpener::arguments() const {
  std::lock_guard lock(mutex_);
  return arguments_;
}

std::optional<std::string> BrowserOpener::wait_opened(std::size_t index, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, limit, [&] { return opened_.size() > index; })) return std::nullopt;
  return opened_[index];
}

std::optional<BrowserVisit> BrowserOpener::wait_visit(std::size_t index, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // A visit that ended in an error counts as finished as well, so callers have to look at its
  // error field.
  if (!changed_.wait_for(lock, limit, [&] { return visits_.size() > index && visits_[index].has_value(); })) return std::nullopt;
  return visits_[index];
}

}  // namespace briva::testing

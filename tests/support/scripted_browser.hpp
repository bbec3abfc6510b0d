#pragma once
// The browser of the sign-in tests: follows redirects by hand with one
// cookie jar (as a browser keeps one), so a test sees every URL on the way
// and may change one before it is requested. BrowserOpener is the shell's
// opener for such tests: each opened URL is visited on a thread of its
// own, and xdg-open never runs. Given the path of a launcher page, it goes
// where the page leads, as a browser would.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/services.hpp"

namespace briva::testing {

struct BrowserVisit {
  std::vector<std::string> urls;  // every URL requested, in order
  long status = 0;                // of the last response
  std::string body;               // of the last response
  std::string error;              // a transport failure, if any
};

// Called with each URL before it is requested; returns the URL to request.
using UrlRewrite = std::function<std::string(const std::string& url)>;

// At most 20 requests; only loopback URLs are ever requested.
BrowserVisit visit_in_browser(const std::string& url, const UrlRewrite& rewrite = {});

class BrowserOpener final : public platform::Opener {
 public:
  ~BrowserOpener() override;

  // Records the URL and, when playing, visits it on a new thread.
  Status open(const std::string& url) override;

  void set_playing(bool playing);
  void set_rewrite(UrlRewrite rewrite);
  // open() fails with this text instead of recording.
  void fail_with(std::optional<std::string> text);

  // The addresses opened (a launcher page's target in place of its path).
  std::vector<std::string> opened() const;
  // What open() was given, as the opener's command line would show it.
  std::vector<std::string> arguments() const;
  // The opened URL number `index` (from 0), once it was opened within `limit`.
  std::optional<std::string> wait_opened(std::size_t index, std::chrono::milliseconds limit = std::chrono::seconds(10));
  // The visit of opened URL number `index`, once it finished within `limit`.
  std::optional<BrowserVisit> wait_visit(std::size_t index, std::chrono::milliseconds limit = std::chrono::seconds(20));

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool playing_ = true;
  UrlRewrite rewrite_;
  std::optional<std::string> failure_;
  std::vector<std::string> opened_;
  std::vector<std::string> arguments_;
  std::vector<std::optional<BrowserVisit>> visits_;
  std::vector<std::thread> threads_;
};

}  // namespace briva::testing

// The latency the speech-to-text session adds to a frame: from the moment
// the capture pipeline hands a complete frame to the session's queue to the
// moment that frame's message arrives at a relay on this machine (a Beast
// WebSocket server on a thread of this process, so both instants come from
// the same clock). The frame's own 50 ms of audio are not the client's and
// are not counted. One frame at a time, each sent after the previous one
// arrived and at most one per 50 ms, as capture makes them. Reports p50,
// p95 and the maximum in microseconds. Goal: p95 at most 10 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "audio/speech_queue.hpp"
#include "transcription/tone_shadow_session.hpp"

namespace {

using namespace briva;
using Clock = std::chrono::steady_clock;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

constexpr const char* kMeeting = "0b8e3c1a-5d2f-4e6a-9b1c-7d8e9f0a1b2c";

// A relay that declares the capture timeline, notes when each frame
// (numbered in its first PCM bytes) arrives, answers the first frame with a
// word and the end of input with "finished".
class LoopbackRelay {
 public:
  LoopbackRelay() : acceptor_(ioc_, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackRelay() {
    stopping_ = true;
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    if (socket_) socket_->next_layer().close(ignored);
    thread_.join();
  }
  unsigned short port() const { return acceptor_.local_endpoint().port(); }

  // The arrival instant of frame `n`, waiting for it.
  Clock::time_point arrival_of(std::uint32_t n) {
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [&] { return arrivals_.count(n) != 0 || stopping_; });
    return arrivals_[n];
  }

 private:
  void serve() {
    boost::system::error_code ec;
    tcp::socket peer(ioc_);
    acceptor_.accept(peer, ec);
    if (ec) return;
    socket_ = std::make_unique<websocket::stream<tcp::socket>>(std::move(peer));
    socket_->accept(ec);
    if (ec) return;
    socket_->text(true);
    socket_->write(boost::asio::buffer(std::string(R"({"type":"ready","timeline":"capture-v2"})")), ec);
    for (;;) {
      boost::beast::flat_buffer buffer;
      socket_->read(buffer, ec);
      const auto now = Clock::now();
      if (ec) return;
      if (socket_->got_text()) {
        // The end of input is answered as the relay does, so the session ends at once.
        if (boost::beast::buffers_to_string(buffer.data()) == "InputAudioEnd")
          socket_->write(boost::asio::buffer(std::string(R"({"type":"finished","timeline":"capture-v2"})")), ec);
        continue;
      }
      if (buffer.size() < 12) continue;
      std::uint32_t n = 0;
      std::memcpy(&n, static_cast<const char*>(buffer.data().data()) + 8, sizeof n);
      // A first word, as a provider gives: no initial-token stall recovery.
      if (n == 0) {
        socket_->text(true);
        socket_->write(boost::asio::buffer(std::string(R"({"type":"soniox","tokens":[{"text":"hi","is_final":false}]})")), ec);
      }
      std::lock_guard lock(mutex_);
      arrivals_[n] = now;
      arrived_.notify_all();
    }
  }

  boost::asio::io_context ioc_;
  tcp::acceptor acceptor_;
  std::unique_ptr<websocket::stream<tcp::socket>> socket_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::map<std::uint32_t, Clock::time_point> arrivals_;
};

void BM_RelayClientLatency(benchmark::State& state) {
  LoopbackRelay relay;
  boost::asio::io_context ioc;
  auto work = boost::asio::make_work_guard(ioc);
  std::thread runner([&] { ioc.run(); });

  transcription::SessionServices services;
  services.backend_base_url = [port = relay.port()] { return "http://127.0.0.1:" + std::to_string(port); };
  services.app_secret = [] { return std::optional<std::string>(); };
  services.access_token = []() -> shell::Task<account::AccessTokenResult> {
    co_return account::AccessTokenResult(account::TokenFailure::make_invalid("no sign-in in the benchmark"));
  };
  services.open_journal = [](const std::string&) -> Result<history::RecoveryJournalHandle> { return history::RecoveryJournalHandle{}; };
  services.connect = [](boost::asio::any_io_executor strand, std::string url, std::vector<net::WsHeader> headers,
                        std::chrono::steady_clock::duration limit) {
    return net::connect_websocket(std::move(strand), std::move(url), std::move(headers), limit);
  };
  services.emit = [](std::string_view, const nlohmann::json&) {};
  services.reconnect_notice = [](transcription::SttChannel, bool) {};
  const auto origin = Clock::now();
  services.capture_origin = [origin] { return std::optional<transcription::CaptureOrigin>({origin, 0}); };

  auto [feed, items] = audio::make_speech_queue();
  transcription::SessionInputs inputs;
  inputs.channel = transcription::SttChannel::M;
  inputs.language_hints = "ru";
  inputs.feed = std::move(items);
  inputs.await_relay_meeting = []() -> shell::Task<std::optional<std::string>> { co_return std::string(kMeeting); };
  std::atomic<bool> ended{false};
  boost::asio::co_spawn(boost::asio::make_strand(ioc), transcription::run_tone_shadow_session(std::move(inputs), std::move(services)),
                        [&](std::exception_ptr, transcription::SessionResult) { ended = true; });

  std::vector<double> latencies_us;
  std::uint32_t n = 0;
  // Frames come as capture makes them, one per 50 ms: faster input would be
  // a backlog, which the session paces on purpose.
  auto next_hand_over = Clock::now();
  for (auto _ : state) {
    std::this_thread::sleep_until(next_hand_over);
    next_hand_over = Clock::now() + std::chrono::milliseconds(50);
    audio::PcmFrame frame;
    frame.pcm.assign(1'600, 0x11);
    std::memcpy(frame.pcm.data(), &n, sizeof n);
    frame.captured_at = Clock::now() - std::chrono::milliseconds(50);
    frame.voiced = true;
    const auto handed = Clock::now();
    if (feed.try_send(std::move(frame))) {
      state.SkipWithError("the session's queue refused a frame");
      break;
    }
    const auto arrived = relay.arrival_of(n++);
    const double us = std::chrono::duration<double, std::micro>(arrived - handed).count();
    latencies_us.push_back(us);
    state.SetIterationTime(us / 1e6);
  }
  feed.reset();
  while (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  work.reset();
  ioc.stop();
  runner.join();

  if (latencies_us.empty()) return;
  // The first frame also pays for the connection; it is not the steady state.
  if (latencies_us.size() > 1) latencies_us.erase(latencies_us.begin());
  std::sort(latencies_us.begin(), latencies_us.end());
  auto at = [&](double q) { return latencies_us[static_cast<std::size_t>(q * static_cast<double>(latencies_us.size() - 1))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p95_us"] = at(0.95);
  state.counters["max_us"] = latencies_us.back();
}
}  // namespace

// --frames=N sets how many frames are measured (1,000 by default, 50 s);
// CTest's short run sends a few, enough to see the session still works.
int main(int argc, char** argv) {
  std::int64_t frames = 1'000;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i > 0 && arg.starts_with("--frames=")) {
      frames = std::max<std::int64_t>(2, std::atoll(argv[i] + std::strlen("--frames=")));
      continue;
    }
    rest.push_back(argv[i]);
  }
  int rest_count = static_cast<int>(rest.size());
  benchmark::RegisterBenchmark("BM_RelayClientLatency", BM_RelayClientLatency)
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond)
      ->Iterations(frames);
  benchmark::Initialize(&rest_count, rest.data());
  if (benchmark::ReportUnrecognizedArguments(rest_count, rest.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

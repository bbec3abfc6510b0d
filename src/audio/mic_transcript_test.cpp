/*
 * Streams microphone audio to the backend over a WebSocket and turns the replies into window
 * events. The launch takes the signal slot, connects, opens the microphone and hands both to a
 * detached task. That task, the reader of server messages and the watches on sends share one
 * strand, so their common state needs no lock, while the registry is locked for each access. A
 * raised flag makes the task send "stop" and go on reading for a limited time, so late text still
 * arrives. Another test can take the slot during a wait, so ownership is checked again before the
 * capture is stored and before events are emitted.
 */
#include "audio/mic_transcript_test.hpp"

#include <deque>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "account/access_token.hpp"
#include "audio/mic_test_url.hpp"
#include "audio/pcm_frame.hpp"
#include "audio/resampler.hpp"
#include "base/env.hpp"
#include "base/json_shape.hpp"
#include "logging/log.hpp"
#include "net/websocket_client.hpp"

namespace briva::audio {
namespace {

constexpr std::string_view kMicTranscriptTarget = "briva_assistant_lib::audio_test";
// WebSocket leaves close codes 4000 to 4999 to applications; this code or the reason text below is
// enough on its own to mean the limit.
constexpr std::uint16_t kLimitCloseCode = 4000;
constexpr std::uint16_t kPolicyCloseCode = 1008;
constexpr std::string_view kLimitReason = "mic_test_limit_reached";

// Server messages as the reader hands them to the test loop (same strand).
struct ServerInbox {
  std::deque<net::WsIncoming> messages;
};

// Everything the detached task needs after the launch has returned. own_stop duplicates the stop
// kept in the registry, so the task can end its own capture even when another test has taken the
// slots.
struct MicTestRun {
  std::shared_ptr<shell::App> app;
  std::shared_ptr<records::AppState> registry;
  std::shared_ptr<AudioTestServices> services;
  std::shared_ptr<net::WebSocketClient> socket;
  StopFlag flag;
  std::optional<std::uint64_t> session_id;
  CaptureStop own_stop;
  PacketReceiver packets;
  Resampler resampler;
};

// Another test has taken the signal slot. An empty slot (after a stop)
// leaves this one current, so its last events still go out.
bool superseded(records::AppState& registry, const StopFlag& flag) {
  auto inner = registry.lock();
  return inner->signal_stop && inner->signal_stop != flag;
}

void emit_mic_test_event(shell::App& app, const MicTestEvent& event) { app.emit("mic-test-event", mic_test_event_json(event)); }

// Holds its own references to the socket and inbox, so it may outlast the test loop. The closing
// message is queued before the return, because the loop learns of the end from it.
shell::Task<void> read_server_messages(std::shared_ptr<net::WebSocketClient> socket, std::shared_ptr<ServerInbox> inbox) {
  for (;;) {
    net::WsIncoming incoming = co_await socket->receive();
    const bool last = incoming.kind == net::WsIncoming::Kind::Closed || incoming.kind == net::WsIncoming::Kind::Failed ||
                      incoming.kind == net::WsIncoming::Kind::Ended;
    inbox->messages.push_back(std::move(incoming));
    if (last) co_return;
  }
}

shell::Task<void> close_socket(std::shared_ptr<net::WebSocketClient> socket) { co_await socket->close(); }

// Detached so that the caller need not wait for the close; the coroutine's copy of the pointer
// keeps the client alive until it is over.
void close_in_background(boost::asio::any_io_executor strand, std::shared_ptr<net::WebSocketClient> socket) {
  boost::asio::co_spawn(strand, close_socket(std::move(socket)), boost::asio::detached);
}

// Bounds one send by the test's deadlines: the time cap, the drain deadline
// once there is one, and the stop deadline counted from when the watch first
// sees the stop. A peer that stops reading would otherwise hold the send,
// and with it the whole test, for ever; past the bound the connection is
// dropped and the send fails.
shell::Task<void> watch_send(std::shared_ptr<net::WebSocketClient> socket, std::shared_ptr<const bool> done,
                             std::shared_ptr<AudioTestServices> services, StopFlag flag, Instant started,
                             std::optional<Instant> deadline) {
  auto& clock = *services->clock;
  const auto& limits = services->limits;
  std::optional<Instant> stop_seen;
  while (!*done) {
    const Instant now = clock.now();
    // The stop is timed here only while the caller has set no deadline. This covers a stop raised
    // during an audio send, when the test loop is suspended and cannot set one itself.
    if (!deadline && !stop_seen && raised(flag)) stop_seen = now;
    const bool over = now - started > limits.mic_cap || (deadline && now >= *deadline) ||
                      (stop_seen && now - *stop_seen >= limits.mic_stop_drain);
    if (over) {
      log::warn(kMicTranscriptTarget, "mic transcript test: send gave up at the deadline");
      socket->abort();
      co_return;
    }
    co_await shell::sleep_for(services->poll);
  }
}

// Watches the sends made while it lives.
class SendWatch {
 public:
  // The deadline is copied here, so it must be set before the watch is created. A later change
  // does not reach a running watch.
  SendWatch(boost::asio::any_io_executor strand, const MicTestRun& run, Instant started, std::optional<Instant> deadline)
      : done_(std::make_shared<bool>(false)) {
    boost::asio::co_spawn(strand, watch_send(run.socket, done_, run.services, run.flag, started, deadline), boost::asio::detached);
  }
  // The watch sees this at its next poll and returns without aborting. The flag is shared because
  // the coroutine can outlive this object by up to one poll; a plain bool is enough on one strand.
  ~SendWatch() { *done_ = true; }
  SendWatch(const SendWatch&) = delete;
  SendWatch& operator=(const SendWatch&) = delete;

 private:
  std::shared_ptr<bool> done_;
};

// finish ends the test loop, with or without an ending. An absent ending leaves the loop's Done in
// place, as after a lost connection or a normal close.
struct ServerOutcome {
  bool finish = false;
  bool transcript = false;  // the texts changed
  std::optional<MicTestEnding> ending;
  std::string error;
};

// Updates the caller's texts in place and reports what the loop must do. Binary, malformed and
// unknown messages give an empty outcome, so the test carries on.
ServerOutcome handle_server_message(const net::WsIncoming& incoming, std::string& final_text, std::string& interim_text) {
  ServerOutcome outcome;
  switch (incoming.kind) {
    case net::WsIncoming::Kind::Binary: return outcome;
    case net::WsIncoming::Kind::Failed:
    case net::WsIncoming::Kind::Ended: outcome.finish = true; return outcome;
    case net::WsIncoming::Kind::Closed:
      outcome.finish = true;
      // The limit is tested first, so a policy close whose reason names the limit is reported as
      // the limit and not as an error.
      if (incoming.close_code == kLimitCloseCode || incoming.close_reason == kLimitReason) {
        outcome.ending = MicTestEnding::LimitReached;
      } else if (incoming.close_code == kPolicyCloseCode) {
        outcome.ending = MicTestEnding::Error;
        outcome.error = incoming.close_reason;
      }
      return outcome;
    case net::WsIncoming::Kind::Text: break;
  }
  // Nesting is checked on the raw text, before the parser builds anything from it. With exceptions
  // off, broken JSON gives a value that is not an object and is dropped by the next check.
  if (!json_depth_within(incoming.data)) return outcome;
  const auto message = shell::Json::parse(incoming.data, nullptr, false);
  if (!message.is_object() || !message.contains("type") || !message["type"].is_string()) return outcome;
  const auto type = message["type"].get<std::string>();
  if (type == "transcript") {
    // Final text arrives in pieces and is appended, while interim text is replaced: finals "Good "
    // and "day" leave "Good day", and a message without interim_text clears the earlier guess.
    if (message.contains("final_text") && message["final_text"].is_string()) final_text += message["final_text"].get<std::string>();
    interim_text = message.contains("interim_text") && message["interim_text"].is_string()
                       ? message["interim_text"].get<std::string>()
                       : std::string();
    outcome.transcript = true;
  } else if (type == "limit_reached") {
    outcome.finish = true;
    outcome.ending = MicTestEnding::LimitReached;
  } else if (type == "error") {
    outcome.finish = true;
    outcome.ending = MicTestEnding::Error;
    outcome.error = message.contains("code") && message["code"].is_string() ? message["code"].get<std::string>() : "error";
  }
  return outcome;
}

shell::Task<bool> send_stop(net::WebSocketClient& socket) {
  std::string text = "stop";
  Status sent = co_await socket.send_text(std::move(text));
  co_return sent.ok();
}

// g++ 12 reports a mismatched operator delete for this coroutine's frame
// after inlining; Asio's frame allocates and frees through its own matching
// pair, so the report is false and is silenced for this function only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
shell::Task<void> run_mic_transcript_task(MicTestRun run, boost::asio::any_io_executor strand) {
  // These references stay valid across suspensions because run lives in the coroutine's frame.
  // Each pass checks the deadlines, then the stop flag, then server messages, then queued audio,
  // and sleeps last.
  auto& app = *run.app;
  auto& clock = *run.services->clock;
  const auto& limits = run.services->limits;
  auto inbox = std::make_shared<ServerInbox>();
  boost::asio::co_spawn(strand, read_server_messages(run.socket, inbox), boost::asio::detached);

  // One event is reused for the whole test, so its texts and frames_seen accumulate and the last
  // event carries them too.
  MicTestEvent event;
  event.session_id = run.session_id;
  event.kind = "ready";
  if (!superseded(*run.registry, run.flag)) emit_mic_test_event(app, event);

  const Instant started = clock.now();
  bool stopping = false;
  std::optional<Instant> deadline;
  MicTestEnding ending = MicTestEnding::Done;
  std::string error_text;
  bool finished = false;
  while (!finished) {
    Instant now = clock.now();
    // Reaching the cap or the deadline leaves the ending as it stands, so the test is reported as
    // done and not as an error.
    if (now - started > limits.mic_cap) break;
    if (deadline && now >= *deadline) break;
    // Runs once per test: stopping then keeps audio from being sent, while the loop goes on
    // reading replies until the deadline or the server's end.
    if (!stopping && raised(run.flag)) {
      stopping = true;
      deadline = now + limits.mic_stop_drain;
      SendWatch watch(strand, run, started, deadline);
      if (!co_await send_stop(*run.socket)) break;
    }

    while (!inbox->messages.empty() && !finished) {
      net::WsIncoming incoming = std::move(inbox->messages.front());
      inbox->messages.pop_front();
      const ServerOutcome outcome = handle_server_message(incoming, event.final_text, event.interim_text);
      // The texts are updated even when another test has taken over; only the event is withheld.
      if (outcome.transcript && !superseded(*run.registry, run.flag)) {
        event.kind = "transcript";
        emit_mic_test_event(app, event);
      }
      if (outcome.ending) {
        ending = *outcome.ending;
        error_text = outcome.error;
      }
      finished = outcome.finish;
    }
    if (finished) break;

    // Takes all queued packets without sleeping between them, and is skipped once stopping, so no
    // audio follows "stop".
    while (!stopping) {
      std::optional<CapturedPacket> packet;
      // A zero wait, because blocking here would hold the strand and with it the reader and the
      // watches.
      const RecvStatus status = run.packets.recv_for(std::chrono::nanoseconds(0), packet);
      if (status == RecvStatus::Timeout) break;
      // The capture ended without this loop having seen a stop. The server is still told, and gets
      // mic_end_drain to deliver the remaining text.
      if (status == RecvStatus::Ended) {
        stopping = true;
        deadline = clock.now() + limits.mic_end_drain;
        SendWatch watch(strand, run, started, deadline);
        if (!co_await send_stop(*run.socket)) finished = true;
        break;
      }
      // Set before resampling, so it records that the microphone delivered something even if this
      // packet yields no output yet.
      event.frames_seen = true;
      const std::vector<float> samples = run.resampler.process(packet->samples);
      // The resampler may give nothing for a short packet; skipping it avoids sending an empty
      // message.
      if (samples.empty()) continue;
      std::vector<std::uint8_t> pcm;
      append_pcm16(pcm, samples);
      SendWatch watch(strand, run, started, deadline);
      Status sent = co_await run.socket->send_binary(std::move(pcm));
      if (!sent) {
        finished = true;
        break;
      }
    }
    if (finished) break;

    now = clock.now();
    Duration wait = run.services->poll;
    // Shortens the sleep so the deadline is not overslept: with a 50 ms poll and 20 ms left it
    // waits 20 ms, and with the deadline past it waits zero.
    if (deadline) wait = std::min(wait, *deadline > now ? *deadline - now : Duration::zero());
    co_await shell::sleep_for(wait);
  }

  close_in_background(strand, run.socket);
  {
    auto inner = run.registry->lock();
    // Slots are cleared only while they are still this test's; otherwise test_capture may belong
    // to a newer test, which must keep running.
    if (inner->signal_stop == run.flag) {
      inner->signal_stop.reset();
      if (auto capture = std::exchange(inner->test_capture, nullptr)) capture->stop();
    }
  }
  // Stops this test's capture whoever holds the slots, so it may follow the stop made just above
  // on the same capture.
  run.own_stop.stop();

  switch (ending) {
    case MicTestEnding::LimitReached:
      event.kind = "limit_reached";
      event.reason = "limit_reached";
      break;
    case MicTestEnding::Error:
      event.kind = "error";
      event.reason = error_text;
      break;
    case MicTestEnding::Done: event.kind = "done"; break;
  }
  // Interim text will not be confirmed any more, so the last event carries final text only.
  event.interim_text.clear();
  event.done = true;
  // The slot was emptied above, and an empty slot does not count as superseded, so the closing
  // event still goes out.
  if (!superseded(*run.registry, run.flag)) emit_mic_test_event(app, event);
  run.packets.close();
}
#pragma GCC diagnostic pop

struct MicTestConnection {
  std::shared_ptr<net::WebSocketClient> socket;  // none without an error: the test was stopped or superseded
  std::optional<std::string> error;
};

// The token, the address and the connection, each failure as its reply text.
shell::Task<MicTestConnection> connect_mic_test(std::shared_ptr<shell::App> app, std::shared_ptr<records::AppState> registry,
                                                StopFlag flag, std::vector<std::string> language_hints,
                                                std::shared_ptr<AudioTestServices> services, boost::asio::any_io_executor strand) {
  MicTestConnection connection;
  auto token = co_await account::ensure_access_token(*app);
  if (!token) {
    connection.error = account::token_error_message(token.failure());
    co_return connection;
  }
  {
    // Fetching the token can take a while, and a stop or a newer test may have come meanwhile. The
    // braces release the lock before the next suspension.
    auto inner = registry->lock();
    if (raised(flag) || inner->signal_stop != flag) co_return connection;
  }
  auto url = mic_test_url(services->backend_base_url(), language_hints);
  if (!url) {
    connection.error = "mic test ws url: " + url.error();
    co_return connection;
  }
  // The bearer token never travels in clear text beyond this machine.
  if (!credentials_may_travel_to(*url)) {
    connection.error = "mic test ws url: unencrypted address outside this machine";
    co_return connection;
  }
  // Built only after the address check, so the secret and token are not put into headers for a
  // refused address.
  auto headers = mic_test_headers(services->app_secret(), *token);
  const auto connect_limit = services->limits.mic_connect;
  auto connected = co_await net::connect_websocket(strand, *url, std::move(headers), connect_limit);
  if (!connected) {
    const auto& failure = connected.failure;
    connection.error = failure.timed_out ? std::string("mic test connect timeout") : "mic test connect failed: " + failure.message;
    co_return connection;
  }
  connection.socket = connected.socket;
  co_return connection;
}

// On the blocking pool, as the start waits for the capture thread. Wrapped
// in optional: a blocking job's result must be default-constructible.
shell::Task<std::optional<Result<CaptureHandle>>> start_microphone(std::shared_ptr<shell::App> app,
                                                                  std::shared_ptr<AudioTestServices> services,
                                                                  std::optional<std::string> device) {
  // Captures copies, as the job runs on another thread.
  auto start = [services, device] { return std::optional(services->start_mic(device)); };
  co_return co_await shell::run_blocking(*app, std::move(start));
}

// A plain function: g++ 12 mishandles a brace-built record inside a coroutine.
void spawn_mic_transcript_task(boost::asio::any_io_executor strand, std::shared_ptr<shell::App> app,
                               std::shared_ptr<records::AppState> registry, std::shared_ptr<AudioTestServices> services,
                               std::shared_ptr<net::WebSocketClient> socket, StopFlag flag, std::optional<std::uint64_t> session_id,
                               CaptureHandle& capture) {
  // The packet receiver is moved out of the caller's handle while the stop is copied, so the
  // caller must not read packets from capture afterwards. The resampler takes the rate and channel
  // count the device really opened with.
  MicTestRun run{std::move(app),
                 std::move(registry),
                 std::move(services),
                 std::move(socket),
                 std::move(flag),
                 session_id,
                 capture.stop,
                 std::move(capture.packets),
                 Resampler(capture.sample_rate, capture.channels)};
  boost::asio::co_spawn(strand, run_mic_transcript_task(std::move(run), strand), boost::asio::detached);
}

}  // namespace

// All seven keys are present in the payload; a missing session id or reason is written as null,
// not left out.
shell::Json mic_test_event_json(const MicTestEvent& event) {
  shell::Json payload = shell::Json::object();
  payload["kind"] = event.kind;
  payload["session_id"] = event.session_id ? shell::Json(*event.session_id) : shell::Json(nullptr);
  payload["final_text"] = event.final_text;
  payload["interim_text"] = event.interim_text;
  payload["frames_seen"] = event.frames_seen;
  payload["done"] = event.done;
  payload["reason"] = event.reason ? shell::Json(*event.reason) : shell::Json(nullptr);
  return payload;
}

shell::Task<Status> launch_mic_transcript_test(std::shared_ptr<shell::App> app, std::shared_ptr<records::AppState> registry,
                                               MicTestRequest request, std::shared_ptr<AudioTestServices> services) {
  const auto device = requested_device(request.device);
  const StopFlag flag = make_stop_flag();
  {
    // One lock covers the meeting check, the stopping of other tests and the taking of the slot,
    // so no other start can come between. The new flag goes in after the stop, which would
    // otherwise find this test in the slot.
    auto inner = registry->lock();
    if (capture_running(*inner)) co_return err(std::string(kMeetingRunningText));
    stop_audio_tests(*inner);
    inner->mic_test_session = request.session_id.value_or(0);
    inner->signal_stop = flag;
  }
  // Failures after the slot is taken go through here, passing this test's own flag, so that a
  // newer test's signal is not the one released.
  auto give_up = [&](std::string text) -> Status {
    auto inner = registry->lock();
    release_signal(*inner, flag);
    return err(std::move(text));
  };

  // Passed to both the connection and the task, so socket work and the test's coroutines never run
  // at the same time.
  boost::asio::any_io_executor strand = boost::asio::make_strand(app->executor());
  // Connecting comes before the microphone, so a failed token or address never opens the device.
  auto connection = co_await connect_mic_test(app, registry, flag, request.language_hints, services, strand);
  if (connection.error) co_return give_up(std::move(*connection.error));
  if (!connection.socket) co_return Status{};
  auto socket = connection.socket;

  auto started = co_await start_microphone(app, services, device);
  auto capture = std::move(*started);
  if (!capture) {
    close_in_background(strand, socket);
    co_return give_up("микрофон не запустился: " + capture.error());
  }
  // Capture may have opened another device than the one asked for, and testing that one would
  // mislead the user. With no device requested, whichever opened is accepted.
  if (device && env::trim(*device) != env::trim(capture->device_name)) {
    capture->stop.stop();
    close_in_background(strand, socket);
    co_return give_up("выбранный микрофон недоступен");
  }

  bool current = false;
  {
    // The check and the storing of the stop share one lock. Were they apart, a stop arriving
    // between them would find no capture to end, and the microphone would run on.
    auto inner = registry->lock();
    current = !raised(flag) && inner->signal_stop == flag;
    if (current) inner->test_capture = capture_stop_slot(capture->stop);
  }
  if (!current) {
    // The capture never reached the registry on this path, so it has to be stopped here.
    capture->stop.stop();
    close_in_background(strand, socket);
    co_return Status{};
  }
  log::info(kMicTranscriptTarget, "audio test: mic transcript test started", {{"device", capture->device_name}});
  spawn_mic_transcript_task(strand, app, registry, services, socket, flag, request.session_id, *capture);
  co_return Status{};
}

void stop_mic_test_session(records::AppState& registry, std::optional<std::uint64_t> session_id) {
  auto inner = registry.lock();
  // A test launched without an id was stored as 0, so a stop reaches it with no id or with 0.
  if (!session_id || *session_id == inner->mic_test_session) stop_audio_tests(*inner);
}

}  // namespace briva::audio

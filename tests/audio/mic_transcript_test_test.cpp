// The microphone transcript test: its address and headers, and whole tests
// against the fake backend's microphone-test socket with fake microphones
// on a stepped clock.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "audio/audio_test_slots.hpp"
#include "audio/commands.hpp"
#include "audio/mic_test_url.hpp"
#include "audio_test_world.hpp"
#include "support/fake_backend.hpp"
#include "support/program_process.hpp"
#include "support/test_shell.hpp"

namespace briva::audio {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using nlohmann::ordered_json;

TEST(MicTestAddress, TheBaseBecomesAWebSocketUrlWithSanitisedLanguages) {
  struct Case {
    std::string base;
    std::vector<std::string> hints;
    std::string url;
  };
  // http becomes ws, while https or no scheme becomes wss. Blanks around the base and slashes at
  // its end are dropped. Each hint keeps its ASCII letters, digits, "-" and "_", so "x y!" turns
  // into "xy"; a hint with nothing left is skipped, and with no hints left the query is omitted.
  const std::vector<Case> cases = {
      {"http://127.0.0.1:8080/", {}, "ws://127.0.0.1:8080/api/stt/mic-test"},
      {"https://backend.test/v1//", {}, "wss://backend.test/v1/api/stt/mic-test"},
      {"  backend.test  ", {}, "wss://backend.test/api/stt/mic-test"},
      {"http://127.0.0.1:9", {"en", " de ", "pt-BR", "x y!"}, "ws://127.0.0.1:9/api/stt/mic-test?languages=en,de,pt-BR,xy"},
      {"http://127.0.0.1:9", {"!!", " ", "..."}, "ws://127.0.0.1:9/api/stt/mic-test"},
      {"http://127.0.0.1:9", {"zh_Hans", "ру"}, "ws://127.0.0.1:9/api/stt/mic-test?languages=zh_Hans"},
  };
  for (const auto& c : cases) {
    auto url = mic_test_url(c.base, c.hints);
    ASSERT_TRUE(url) << c.base << ": " << url.error();
    EXPECT_EQ(*url, c.url) << c.base;
  }
  // These are an empty base, an unclosed IPv6 bracket, a blank inside the host, and a clear-text
  // address whose host merely begins like the loopback one.
  for (const std::string bad : {"", "http://[::1", "http://exa mple", "http://127.0.0.1.backend.test"})
    EXPECT_FALSE(mic_test_url(bad, {})) << bad;
}

// An encrypted address may lead anywhere; a plain one must name this machine. The last case shows
// that the whole host has to match, because a test of its beginning would let
// 127.0.0.1.backend.test through.
TEST(MicTestAddress, TheTokenTravelsInClearTextOnlyToThisMachine) {
  EXPECT_TRUE(credentials_may_travel_to("wss://backend.test/api/stt/mic-test"));
  EXPECT_TRUE(credentials_may_travel_to("ws://127.0.0.1:8080/api/stt/mic-test"));
  EXPECT_TRUE(credentials_may_travel_to("ws://localhost/api/stt/mic-test"));
  EXPECT_TRUE(credentials_may_travel_to("ws://[::1]:9/api/stt/mic-test"));
  EXPECT_FALSE(credentials_may_travel_to("ws://backend.test/api/stt/mic-test"));
  EXPECT_FALSE(credentials_may_travel_to("ws://127.0.0.1.backend.test/api/stt/mic-test"));
}

TEST(MicTestAddress, HeadersThatAreNotValidValuesAreLeftOut) {
  auto both = mic_test_headers(std::string("s3cret"), "at-1");
  ASSERT_EQ(both.size(), 2U);
  EXPECT_EQ(both[0].name, "X-App-Secret");
  EXPECT_EQ(both[0].value, "s3cret");
  EXPECT_EQ(both[1].name, "Authorization");
  EXPECT_EQ(both[1].value, "Bearer at-1");

  // A line break in a value would end the header and begin another one. The bad value loses its
  // own header and the remaining header is still sent.
  auto no_secret = mic_test_headers(std::string("bad\r\nX-Injected: 1"), "at-1");
  ASSERT_EQ(no_secret.size(), 1U);
  EXPECT_EQ(no_secret[0].name, "Authorization");
  EXPECT_TRUE(mic_test_headers(std::nullopt, "at\n1").empty());
}

// A fake backend shared by the tests of one process, reset before each.
class MicTranscriptTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() { backend_ = new briva::test::FakeBackend(); }
  static void TearDownTestSuite() {
    delete backend_;
    backend_ = nullptr;
  }
  // The reset clears what earlier tests left on the shared server, so sessions().at(0) belongs to
  // the current test. The slash added to the base makes every test pass through the joining of
  // base and path.
  void SetUp() override {
    backend_->reset();
    world.services->backend_base_url = [base = backend_->base_url()] { return base + "/"; };
    world.sign_in("at-mic-42");
  }

  // This is static so that case lambdas without a captured fixture can call it. A failed ASSERT
  // leaves just this helper: the test is marked as failed but runs on.
  static void script(const json& script) {
    auto reply = briva::test::http_request("POST", backend_->base_url() + "/__control/mic-test/script", script.dump());
    ASSERT_EQ(reply.status, 200) << reply.body;
  }
  static json sessions() {
    return json::parse(briva::test::http_request("GET", backend_->base_url() + "/__control/mic-test/sessions").body);
  }

  records::JsonResult start(std::optional<std::string> device = std::string("USB Mic"),
                             std::optional<std::vector<std::string>> hints = std::vector<std::string>{"en", "de"},
                             std::optional<std::uint64_t> session = 7, const std::string& window = "home") {
    return world.run(start_mic_transcript_test(world.context("start_mic_transcript_test", window), std::move(device),
                                               std::move(hints), session));
  }
  // The stop comes from the "main" window, from which a start is refused. Without a session it
  // applies to whatever test is running.
  void stop(std::optional<std::uint64_t> session) {
    auto reply = world.run(stop_mic_transcript_test(world.context("stop_mic_transcript_test", "main"), session));
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->is_null());
  }
  std::vector<ordered_json> events() { return world.events->of("mic-test-event"); }
  bool await_events(std::size_t count) { return world.events->wait_for("mic-test-event", count); }
  // Waits for the last event of the test with `session`.
  std::optional<ordered_json> final_event(std::uint64_t session) {
    // The result of the wait is not needed: after a timeout the value is still empty, and callers
    // assert on that.
    std::optional<ordered_json> found;
    testing::wait_until([&] {
      for (const auto& e : events())
        if (e["session_id"] == session && e["done"] == true) found = e;
      return found.has_value();
    });
    return found;
  }
  // A constant signal gives PCM that can be predicted sample by sample. At 16 kHz, 1600 samples
  // last 0.1 s and become 3200 bytes.
  static CapturedPacket tone(float value, std::size_t samples = 1600) {
    CapturedPacket p;
    p.samples.assign(samples, value);
    return p;
  }
  // The transcript test keeps its stop flag in the same slot as the chime, so starting one can
  // stop the other. The lock lasts for this expression alone.
  StopFlag signal_slot() { return world.state->lock()->signal_stop; }

  static briva::test::FakeBackend* backend_;
  test::AudioTestWorld world;
};

briva::test::FakeBackend* MicTranscriptTest::backend_ = nullptr;

TEST_F(MicTranscriptTest, StreamsPcmAndReportsTheAccumulatedTextUntilTheStop) {
  // The first packet alone reaches the 3200 bytes that trigger the first transcript. The second
  // transcript and the close are held back until the server has received "stop".
  script({{"on_audio",
           {{{"after_bytes", 3200}, {"steps", {{{"send", {{"type", "transcript"}, {"final_text", "hello"}, {"interim_text", "wor"}}}}}}}}},
          {"on_stop", {{{"send", {{"type", "transcript"}, {"final_text", " world"}}}}, {{"close", {{"code", 1000}}}}}}});
  auto reply = start();
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_TRUE(reply->is_null());
  auto capture = world.mic.last();
  ASSERT_NE(capture, nullptr);
  EXPECT_EQ(capture->requested, "USB Mic");

  ASSERT_TRUE(await_events(1));
  // The ordered JSON type keeps the fields in the order they were written, so comparing the dump
  // checks names, order and values together.
  EXPECT_EQ(events()[0].dump(),
            R"({"kind":"ready","session_id":7,"final_text":"","interim_text":"","frames_seen":false,"done":false,"reason":null})");

  // Two packets of 0.1 s at 16 kHz: 6,400 bytes of PCM, each sample 0.25 × 32767 truncated (8191, 0x1fff).
  ASSERT_FALSE(capture->packets.try_send(tone(0.25F)));
  ASSERT_FALSE(capture->packets.try_send(tone(0.25F)));
  ASSERT_TRUE(await_events(2));
  EXPECT_EQ(events()[1].dump(),
            R"({"kind":"transcript","session_id":7,"final_text":"hello","interim_text":"wor","frames_seen":true,"done":false,"reason":null})");

  // A stop does not end the test at once: it tells the server and goes on listening, which is how
  // " world" still gets into the result. Final texts are joined as they come, without a separator,
  // so the blank has to be in the server's text.
  stop(7);
  auto last = final_event(7);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->dump(),
            R"({"kind":"done","session_id":7,"final_text":"hello world","interim_text":"","frames_seen":true,"done":true,"reason":null})");
  auto all = events();
  ASSERT_EQ(all.size(), 4U);
  EXPECT_EQ(all[2]["kind"], "transcript");
  EXPECT_EQ(all[2]["final_text"], "hello world");
  EXPECT_EQ(all[2]["interim_text"], "") << "a missing interim text counts as empty";

  auto requests = backend_->requests("/api/stt/mic-test");
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0]["query"], (json{{"languages", "en,de"}}));
  EXPECT_EQ(requests[0]["headers"]["x-app-secret"], "secret-for-tests");
  EXPECT_EQ(requests[0]["headers"]["authorization"], "Bearer at-mic-42");
  auto session = sessions().at(0);
  EXPECT_EQ(session["binary_messages"], 2) << "one message per packet";
  EXPECT_EQ(session["binary_bytes"], 6400);
  // These are the first eight samples, low byte first: 0.25 × 32767 = 8191.75 is cut to 8191,
  // which is 0x1fff and travels as ff 1f.
  EXPECT_EQ(session["first_binary_hex"], "ff1fff1fff1fff1fff1fff1fff1fff1f");
  EXPECT_EQ(session["texts"], (json{"stop"}));
  EXPECT_TRUE(capture->stop_requested());
  EXPECT_EQ(signal_slot(), nullptr);
  EXPECT_EQ(world.state->lock()->test_capture, nullptr);
}

TEST_F(MicTranscriptTest, AfterAStopOrTheCapturesEndTheTestWaitsItsDeadlineOnTheClock) {
  struct Case {
    std::string name;
    Duration deadline;
    std::function<void(MicTranscriptTest&, test::FakeCapture&)> end;
  };
  // The three ways a test can end without the server's help: a command, a capture that runs dry,
  // and the longest time a test may take. In the last case nothing is done but to move the clock.
  const std::vector<Case> cases = {
      {"stop request", 1500ms, [](MicTranscriptTest& t, test::FakeCapture&) { t.stop(std::nullopt); }},
      {"capture ended", 1200ms, [](MicTranscriptTest&, test::FakeCapture& c) { c.packets.reset(); }},
      {"time cap", 320s, [](MicTranscriptTest&, test::FakeCapture&) {}},
  };
  std::uint64_t session = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty list of steps leaves the connection open after "stop", so only the deadline can
    // finish the test.
    script({{"on_stop", json::array()}});  // a server that never answers
    ++session;
    ASSERT_TRUE(start(std::nullopt, std::nullopt, session));
    auto capture = world.mic.last();
    // All cases run in one world and its events pile up, so the search goes by session number.
    ASSERT_TRUE(testing::wait_until([&] {
      for (const auto& e : events())
        if (e["session_id"] == session) return true;
      return false;
    }));
    c.end(*this, *capture);
    // The arrival of "stop" shows that the test has noticed the end. If the clock moved before
    // that, the step could be lost on a deadline that had not begun. The time cap sends nothing at
    // this point, so there is nothing to wait for.
    if (c.deadline != 320s) {
      ASSERT_TRUE(testing::wait_until([&] {
        auto all = sessions();
        return !all.empty() && all.back()["texts"] == json{"stop"};
      })) << "\"stop\" goes to the server once";
    }
    world.clock->advance(c.deadline - 1ms);
    // This is real time, given to the test's task so that an ending that comes too early has a
    // chance to appear.
    std::this_thread::sleep_for(50ms);
    bool early = false;
    for (const auto& e : events()) early = early || (e["session_id"] == session && e["done"] == true);
    EXPECT_FALSE(early) << "still waiting 1 ms before the deadline";
    // The first two deadlines are met to the millisecond: 1499 + 1 = 1500 for the stop. The cap is
    // stepped 1 ms beyond its limit, to 320.001 s, and then needs no further wait for the silent
    // server.
    world.clock->advance(c.deadline == 320s ? 2ms : 1ms);
    auto last = final_event(session);
    ASSERT_TRUE(last);
    EXPECT_EQ((*last)["kind"], "done");
    EXPECT_EQ((*last)["reason"], nullptr);
    EXPECT_TRUE(testing::wait_until([&] { return capture->stop_requested(); }));
  }
}

TEST_F(MicTranscriptTest, APeerThatStopsReadingCannotHoldTheTestPastItsStopDeadline) {
  // The server stops reading as soon as the first audio arrives. Each packet sent below becomes 2
  // MB of PCM, 32 MB in all.
  script({{"on_audio", {{{"after_bytes", 1}, {"steps", {{{"stop_reading", true}}}}}}}, {"on_stop", json::array()}});
  ASSERT_TRUE(start(std::nullopt, std::nullopt, 300));
  auto capture = world.mic.last();
  ASSERT_TRUE(await_events(1));
  // Far more audio than the connection's buffers hold: a send ends up waiting.
  for (int i = 0; i < 16; ++i) ASSERT_FALSE(capture->packets.try_send(tone(0.25F, 1'000'000)));
  // Once the server has counted some bytes, the sending is under way and the stop meets a
  // connection that is busy.
  ASSERT_TRUE(testing::wait_until([&] {
    auto all = sessions();
    return !all.empty() && all.back()["binary_bytes"].get<std::uint64_t>() > 0;
  }));
  stop(std::nullopt);
  // The stop deadline passes on the test's clock; the test then ends.
  std::optional<ordered_json> last;
  // A server that does not read cannot report the "stop", so there is no sign of when the deadline
  // begins. The clock is therefore moved in small steps until the closing event appears.
  ASSERT_TRUE(testing::wait_until([&] {
    world.clock->advance(100ms);
    for (const auto& e : events())
      if (e["session_id"] == 300 && e["done"] == true) last = e;
    return last.has_value();
  }));
  EXPECT_EQ((*last)["kind"], "done");
  EXPECT_TRUE(testing::wait_until([&] { return capture->stop_requested(); }));
}

TEST_F(MicTranscriptTest, TheServerEndsTheTestWithALimitAnErrorOrANormalClose) {
  // Naming json::object keeps the braces from being taken for an array; the result is one step
  // with a single key.
  auto step = [](const char* kind, json value) { return json::object({{kind, std::move(value)}}); };
  // A limit is recognised by close code 4000, by the reason text even under the normal code 1000,
  // or by a message. An error passes on its reason or code, and a code that is not a string
  // becomes plain "error". Unknown, unreadable and binary messages are skipped, and a close with
  // 1001 ends the test normally.
  const std::vector<std::tuple<json, std::string, json>> cases = {
      {json::array({step("close", {{"code", 4000}})}), "limit_reached", "limit_reached"},
      {json::array({step("close", {{"code", 1000}, {"reason", "mic_test_limit_reached"}})}), "limit_reached", "limit_reached"},
      {json::array({step("close", {{"code", 1008}, {"reason", "token_rejected"}})}), "error", "token_rejected"},
      {json::array({step("send", {{"type", "limit_reached"}})}), "limit_reached", "limit_reached"},
      {json::array({step("send", {{"type", "error"}, {"code", "quota_exceeded"}})}), "error", "quota_exceeded"},
      {json::array({step("send", {{"type", "error"}, {"code", 17}})}), "error", "error"},
      {json::array({step("send", "not json"), step("send", {{"type", "greeting"}}), step("send_binary", "0102"),
                    step("close", {{"code", 1001}})}),
       "done", nullptr},
  };
  std::uint64_t session = 200;
  for (const auto& [steps, kind, reason] : cases) {
    SCOPED_TRACE(steps.dump());
    // The steps run when the connection opens, so the server can end the test before any audio has
    // been sent.
    script({{"on_open", steps}});
    ++session;
    ASSERT_TRUE(start(std::nullopt, std::nullopt, session));
    auto last = final_event(session);
    ASSERT_TRUE(last);
    EXPECT_EQ((*last)["kind"], kind);
    EXPECT_EQ((*last)["reason"], reason);
    EXPECT_EQ((*last)["done"], true);
    // The capture is stopped by the test's own task, possibly after the closing event, so this is
    // waited for.
    EXPECT_TRUE(testing::wait_until([&] { return world.mic.last()->stop_requested(); }));
  }
  for (const auto& e : events()) EXPECT_NE(e["kind"], "transcript") << "ignored messages make no events";
}

TEST_F(MicTranscriptTest, ASupersededTestFallsSilentAndAnOlderSessionsStopChangesNothing) {
  // The server closes when it hears "stop", which makes the end of the first connection visible in
  // its session record.
  script({{"on_stop", {{{"close", {{"code", 1000}}}}}}});
  ASSERT_TRUE(start(std::nullopt, std::nullopt, 1));
  ASSERT_TRUE(await_events(1));
  auto first_capture = world.mic.last();
  ASSERT_TRUE(start(std::nullopt, std::nullopt, 2));
  EXPECT_TRUE(first_capture->stop_requested()) << "the new start stops the older test";
  ASSERT_TRUE(await_events(2));
  // The flag itself is kept, so that later checks can tell the same slot content from a new flag
  // that also happens to be unset.
  const StopFlag second = signal_slot();
  ASSERT_NE(second, nullptr);

  // The first winds down (its "stop" closes its socket) without a word.
  ASSERT_TRUE(testing::wait_until([&] { return sessions().at(0)["closed"] != nullptr; }));
  // The pause gives a stray event of the first test time to arrive before the list is compared.
  std::this_thread::sleep_for(50ms);

  // A late stop from a page that still holds the old number must not end the newer test, so the
  // number is compared before anything is touched.
  stop(1);
  EXPECT_EQ(signal_slot(), second);
  EXPECT_FALSE(second->load());
  EXPECT_FALSE(world.mic.last()->stop_requested());

  stop(2);
  ASSERT_TRUE(final_event(2));
  std::vector<std::string> seen;
  for (const auto& e : events()) seen.push_back(std::to_string(e["session_id"].get<int>()) + ":" + e["kind"].get<std::string>());
  // There is no "1:done": unlike a level test, which still reports its end when replaced, a
  // replaced transcript test sends nothing more.
  EXPECT_EQ(seen, (std::vector<std::string>{"1:ready", "2:ready", "2:done"}));
}

// A stop without a number clears every audio test, whichever command started it; one with a number
// is meant for a single transcript test.
TEST_F(MicTranscriptTest, StoppingWithoutAnIdStopsALevelTestToo) {
  ASSERT_TRUE(world.run(start_audio_level_test(world.context("start_audio_level_test"), "mic", std::nullopt)));
  auto capture = world.mic.last();
  stop(std::nullopt);
  EXPECT_TRUE(capture->stop_requested());
  ASSERT_TRUE(testing::wait_until([&] {
    for (const auto& e : world.events->of("audio-test-level"))
      if (e["done"] == true) return true;
    return false;
  }));
}

TEST_F(MicTranscriptTest, FailedStartsReplyTheirTextAndLeaveTheSlotEmpty) {
  struct Case {
    std::string name;
    std::function<void(test::AudioTestWorld&)> setup;
    std::optional<std::string> device;
    std::string text;  // the reply, or its beginning when it ends with "…"
    bool mic_started;
  };
  // The cases follow the start step by step. The first four fail before the microphone is asked
  // for, since the connection has to stand first. In the last one the device did open under
  // another name than the one chosen, so the running capture has to be stopped again. The blanks
  // around that name are trimmed first.
  const std::vector<Case> cases = {
      {"signed out", [](auto& w) { w.account.runtime->set_cached_bundle(std::nullopt); }, std::nullopt, "not authenticated", false},
      {"bad address", [](auto& w) { w.services->backend_base_url = [] { return std::string("http://[::1"); }; }, std::nullopt,
       "mic test ws url: …", false},
      {"clear text elsewhere", [](auto& w) { w.services->backend_base_url = [] { return std::string("http://backend.test"); }; },
       std::nullopt, "mic test ws url: unencrypted address outside this machine", false},
      {"upgrade refused", [](auto&) { script({{"reject_status", 401}}); }, std::nullopt, "mic test connect failed: …", false},
      {"microphone fails", [](auto& w) { w.mic.failure = "device busy"; }, std::nullopt, "микрофон не запустился: device busy", false},
      {"another microphone opened", [](auto& w) { w.mic.opened_name = "Built-in Mic"; }, std::string(" USB Mic "),
       "выбранный микрофон недоступен", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The server is reset before the setup runs, because a setup may itself post a script and a
    // refusal must not last into the next case.
    backend_->reset();
    test::AudioTestWorld fresh;
    fresh.services->backend_base_url = [base = backend_->base_url()] { return base; };
    fresh.sign_in();
    c.setup(fresh);
    auto reply = fresh.run(start_mic_transcript_test(fresh.context("start_mic_transcript_test"), c.device, std::nullopt, 3));
    ASSERT_FALSE(reply);
    // The ellipsis takes three bytes in UTF-8, so its length is measured rather than assumed to be
    // one. Searching backwards from position 0 can match nowhere but at the start, and the reply
    // must be longer than the prefix, so it has to carry a detail.
    if (c.text.ends_with("…")) {
      const auto prefix = c.text.substr(0, c.text.size() - std::string("…").size());
      EXPECT_EQ(reply.error().rfind(prefix, 0), 0U) << reply.error();
      EXPECT_GT(reply.error().size(), prefix.size());
    } else {
      EXPECT_EQ(reply.error(), c.text);
    }
    EXPECT_EQ(fresh.state->lock()->signal_stop, nullptr);
    EXPECT_EQ(fresh.state->lock()->test_capture, nullptr);
    EXPECT_EQ(fresh.mic.started(), c.mic_started ? 1U : 0U);
    if (c.mic_started) {
      EXPECT_TRUE(fresh.mic.last()->stop_requested());
    }
    // A failed start is told through the reply alone; a page that listens for events hears nothing
    // of it.
    EXPECT_TRUE(fresh.events->of("mic-test-event").empty());
  }
}

TEST_F(MicTranscriptTest, AServerThatNeverAnswersTheUpgradeTimesOut) {
  boost::asio::io_context io;
  // Port 0 lets the system choose a free port, which is read back for the address below.
  // Connecting succeeds, so what runs out is the wait for the upgrade and not the TCP connection.
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const auto port = acceptor.local_endpoint().port();
  std::thread holder([&] {
    boost::asio::ip::tcp::socket socket(io);
    acceptor.accept(socket);
    // The socket stays open well past the 300 ms limit. Closing it sooner would produce a
    // connection error instead of the timeout.
    std::this_thread::sleep_for(1500ms);  // reads nothing, answers nothing
  });
  world.services->backend_base_url = [port] { return "http://127.0.0.1:" + std::to_string(port); };
  // Nothing moves the stepped clock in this test, so this limit has to run out in real time; it is
  // kept short for that reason.
  world.services->limits.mic_connect = 300ms;
  auto reply = start();
  // The thread is joined before the first ASSERT, because a failed ASSERT returns at once and
  // destroying a thread that is not joined ends the whole process.
  holder.join();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "mic test connect timeout");
  EXPECT_EQ(signal_slot(), nullptr);
  EXPECT_EQ(world.mic.started(), 0U);
}

TEST_F(MicTranscriptTest, RefusedOutsideTheHomeWindowAndDuringAMeeting) {
  auto refused = start(std::nullopt, std::nullopt, 1, "main");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "unauthorized: home window only");

  const StopFlag chime = make_stop_flag();
  {
    // The lock is released at the end of this scope, before the command needs the state.
    auto inner = world.state->lock();
    inner->capture_status.running = true;
    inner->signal_stop = chime;
  }
  refused = start();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Идёт встреча. Остановите её, чтобы проверить звук.");
  // The refusal comes before the slot is touched: the chime plays on, and neither the microphone
  // nor the server is contacted.
  EXPECT_EQ(signal_slot(), chime);
  EXPECT_FALSE(chime->load());
  EXPECT_EQ(world.mic.started(), 0U);
  EXPECT_TRUE(backend_->requests("/api/stt/mic-test").empty());
}

// The name is trimmed before use, and an empty one counts as no choice. Passed on as it is, it
// would ask for a device named by three blanks.
TEST_F(MicTranscriptTest, ABlankDeviceNameAsksForTheDefaultMicrophone) {
  ASSERT_TRUE(start(std::string("   "), std::nullopt, 5));
  EXPECT_EQ(world.mic.last()->requested, std::nullopt);
  stop(5);
  ASSERT_TRUE(final_event(5));
}

}  // namespace
}  // namespace briva::audio

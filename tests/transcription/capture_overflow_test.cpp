// A channel pipeline behind the real relay session while the relay refuses
// every upgrade: 46 s of speech handed to the pipeline as fast as it takes
// it fill the session's 45 s buffer, the session ends with the buffer
// failure, and the capture stops for the overflow.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <utility>

#include "journal_fixture.hpp"
#include "meeting/capture_state.hpp"
#include "pipeline_rig.hpp"
#include "relay_services.hpp"
#include "support/fake_backend.hpp"
#include "support/log_recorder.hpp"
#include "transcription/session_starter.hpp"

namespace briva::transcription {
namespace {

using namespace std::chrono_literals;
using meeting::testing::PipelineRig;
using nlohmann::json;

constexpr const char* kMeeting = "0b8e3c1a-5d2f-4e6a-9b1c-7d8e9f0a1b2c";

shell::Task<meeting::SttSessionResult> relay_session(SessionInputs inputs, SessionServices services) {
  auto running = run_tone_shadow_session(std::move(inputs), std::move(services));
  co_return to_pipeline_result(co_await std::move(running));
}

TEST(CaptureOverflow, ARelayRefusingEveryUpgradeStopsTheCaptureWhenTheSessionsBufferIsFull) {
  auto& logs = testing::LogRecorder::installed();
  logs.clear();
  test::FakeBackend backend;
  backend.control("stt/refuse", json{{"status", 503}, {"count", 1'000'000}});
  TempJournal journal;

  PipelineRig rig;
  rig.start_session = [&backend, &journal, executor = rig.test.app->executor()](meeting::SttSessionInputs inputs) {
    auto services = relay_test_services(backend);
    services.open_journal = [handle = journal.handle](const std::string&) -> Result<history::RecoveryJournalHandle> { return handle; };
    services.emit = [](std::string_view, const json&) {};
    services.reconnect_notice = [](SttChannel, bool) {};
    services.capture_origin = [] { return std::optional<CaptureOrigin>(); };
    services.report_usage = [](UsageReport) {};
    return meeting::spawn_stt_session(executor, relay_session(relay_session_inputs(std::move(inputs)), std::move(services)));
  };
  rig.start(audio::SttChannel::M);
  rig.publish_relay(kMeeting);

  // 46 s of loud audio in 100 ms packets, as fast as the pipeline takes
  // them (a full packet queue is tried again) until it takes no more.
  constexpr int kPackets = 460;
  int pushed = 0;
  while (pushed < kPackets) {
    if (!rig.push_refused(pushed * 100ms, std::vector<float>(1'600, 0.25f))) {
      ++pushed;
    } else if (rig.ended()) {
      break;
    } else {
      std::this_thread::sleep_for(1ms);
    }
  }
  const auto outcome = rig.outcome();

  EXPECT_EQ(rig.status().issue_code, meeting::issue_code::kAudioOverflow);
  EXPECT_EQ(rig.status().error, std::string(meeting::issue_text::kAudioOverflow));
  EXPECT_EQ(logs.field("tone-shadow session failed while capture was running", "error"),
            "STT reconnect buffer reached 45 seconds without a persistence ACK");
  EXPECT_FALSE(logs.has(log::Level::Error, "STT audio queue overflowed")) << "the frame queue itself never ran full";
  // Nothing was sent before, so nothing is left unacknowledged: the text is saved.
  EXPECT_TRUE(outcome.transcript_persisted);
  EXPECT_FALSE(outcome.service_unavailable);
  EXPECT_TRUE(outcome.audio_unconfirmed);
  EXPECT_GE(pushed, 450) << "the buffer holds 45 s before it refuses";
  // On a busy machine the buffer may fill while the first upgrade is still
  // on its way; every one that arrived was refused.
  for (const auto& upgrade : backend.requests("/api/stt", false)) EXPECT_EQ(upgrade["status"], 503);
}

}  // namespace
}  // namespace briva::transcription

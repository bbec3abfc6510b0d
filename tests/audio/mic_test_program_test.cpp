// The microphone transcript test end to end: the real program, signed in
// through a private Secret Service, captures a private PulseAudio server's
// pipe microphone speaking espeak-ng audio and streams it to the fake
// backend; a bridge socket of the home window starts and stops the test
// and hears its `mic-test-event` sequence.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "account/token_store.hpp"
#include "account_test_support.hpp"
#include "platform/credential_store.hpp"
#include "private_secret_service.hpp"
#include "pulse_server.hpp"
#include "support/fake_backend.hpp"
#include "support/page_bridge.hpp"
#include "support/program_process.hpp"
#include "support/test_shell.hpp"
#include "support/test_paths.hpp"

namespace briva::audio {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr std::string_view kControlToken = "a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718";

// The parts are brought up in the order they depend on each other: the program's environment is
// built from the addresses of the running bus and backend, and the stored session has to exist
// before the program starts.
TEST(MicTestThroughTheProgram, SpeechFromThePipeMicrophoneComesBackAsTranscriptEvents) {
  auto pulse = test::PulseTestServer::start();
  ASSERT_TRUE(pulse) << "the sound server did not start: " << pulse.error();
  briva::test::FakeBackend backend;

  // A signed-in session, stored where the program will look for it.
  testing::PrivateSecretService secrets(testing::PrivateSecretService::Keyring::Unlocked);
  // This comes before the credential store is made below, so that the bundle is written to the
  // private keyring. The program reaches the same one through DBUS_SESSION_BUS_ADDRESS.
  secrets.export_environment();
  const auto session = testing::start_realm_session(backend, {{"sub", "user-mic-test"}, {"expires_in", 3600}});
  // The bundle keeps an absolute expiry in Unix seconds, so the lifetime of 3600 seconds is added
  // to the present time.
  account::TokenBundle bundle{session.access_token, session.refresh_token,
                              static_cast<std::uint64_t>(std::time(nullptr)) + session.expires_in, session.id_token};
  ASSERT_TRUE(account::write_stored_bundle(*platform::make_credential_store(), bundle));

  // The backend answers the audio it hears: an interim text early, a final one later.
  json script = {
      {"on_audio",
       json::array({json{{"after_bytes", 16000}, {"steps", json::array({json{{"send", {{"type", "transcript"}, {"interim_text", "hello"}}}}})}},
                    json{{"after_bytes", 48000},
                         {"steps", json::array({json{{"send", {{"type", "transcript"}, {"final_text", "hello world"}}}}})}}})},
      {"on_stop", json::array({json{{"close", {{"code", 1000}}}}})}};
  // The thresholds count PCM bytes. At 16 kHz with two bytes per sample, 16,000 bytes are half a
  // second of sound and 48,000 are one and a half. The close with code 1000 follows the program's
  // "stop".
  ASSERT_EQ(briva::test::http_request("POST", backend.base_url() + "/__control/mic-test/script", script.dump()).status, 200);

  // The runtime directory is made with mode 0700, because the XDG rules require that its owner
  // alone can access it.
  testing::TempDir home;
  ::mkdir((home.path() / "run").c_str(), 0700);
  // The home, configuration, data and runtime paths all lie below the temporary directory, which
  // keeps the run apart from the settings of the user who starts it.
  const std::map<std::string, std::string> env = {
      {"HOME", home.path().string()},
      {"PATH", "/usr/bin:/bin"},
      {"XDG_CONFIG_HOME", (home.path() / "config").string()},
      {"XDG_DATA_HOME", (home.path() / "data").string()},
      {"XDG_RUNTIME_DIR", (home.path() / "run").string()},
      {"DBUS_SESSION_BUS_ADDRESS", secrets.bus_address()},
      {"PULSE_SERVER", std::getenv("PULSE_SERVER")},
      {"BRIVA_ASSISTANT_BACKEND_URL", backend.base_url()},
      {"BRIVA_ASSISTANT_APP_SECRET", "e2e-app-secret"},
      {"BRIVA_ASSISTANT_OIDC_BASE_URL", testing::realm_base(backend)},
      {"BRIVA_ASSISTANT_TEST_CONTROL_TOKEN", std::string(kControlToken)},
      {"NO_COLOR", "1"}};
  briva::test::ProgramProcess program(briva::test::assistant_binary(), {}, env);
  // The program prints the address of its home window once that is up; what follows the prefix is
  // the address the bridge connects to.
  auto line = program.wait_for_line("window home: ", 20s);
  ASSERT_TRUE(line.has_value()) << program.output() << program.errors();
  const std::string home_url = line->substr(std::string("window home: ").size());

  briva::test::PageBridge bridge(home_url);
  // The listener is registered before the test starts. Otherwise the "ready" event could go out
  // before anyone hears it.
  auto listening = bridge.invoke("plugin:event|listen", {{"event", "mic-test-event"}, {"target", {{"kind", "Any"}}}, {"handler", 5}});
  ASSERT_EQ(listening["ok"], true) << listening.dump();

  // The device menus read the same sound server the captures use.
  auto devices = bridge.invoke("list_devices", json::object());
  ASSERT_EQ(devices["ok"], true) << devices.dump();
  // Arrays compare in order, so this also fixes the order of the menu: the microphone, then the
  // outputs with the default one first.
  EXPECT_EQ(devices["value"], (json{{{"name", "TestMicrophone"}, {"kind", "mic"}, {"is_default", true}},
                                    {{"name", "TestOutput"}, {"kind", "loopback"}, {"is_default", true}},
                                    {{"name", "SecondOutput"}, {"kind", "loopback"}, {"is_default", false}}}))
      << devices.dump();

  auto started = bridge.invoke("start_mic_transcript_test",
                               {{"device", "TestMicrophone"}, {"languageHints", {"en"}}, {"sessionId", 9}});
  ASSERT_EQ(started["ok"], true) << started.dump() << program.output();
  EXPECT_TRUE(started["value"].is_null());
  (*pulse)->feed_speech(true);

  std::vector<json> payloads;
  // Every payload on the way is kept in the shared list for the checks at the end. A transcript
  // counts as found once it has final text, so the interim "hello" is recorded and passed over.
  // The 20 seconds apply to each event, not to the whole wait.
  auto await_kind = [&](const std::string& kind) {
    while (auto event = bridge.next_event(20s)) {
      EXPECT_EQ((*event)["event"], "mic-test-event");
      payloads.push_back((*event)["payload"]);
      if (payloads.back()["kind"] == kind && (kind != "transcript" || payloads.back()["final_text"] != "")) return true;
    }
    return false;
  };
  ASSERT_TRUE(await_kind("transcript")) << json(payloads).dump() << program.output();

  // Speech is still being fed here, so the test ends because of the command and not for lack of
  // sound.
  auto stopped = bridge.invoke("stop_mic_transcript_test", {{"sessionId", 9}});
  EXPECT_EQ(stopped["ok"], true) << stopped.dump();
  ASSERT_TRUE(await_kind("done")) << json(payloads).dump() << program.output();
  (*pulse)->feed_speech(false);

  std::vector<std::string> kinds;
  for (const auto& p : payloads) kinds.push_back(p["kind"]);
  // The full sequence is compared, so a repeated or stray event fails too. The two transcripts are
  // the interim and the final text.
  EXPECT_EQ(kinds, (std::vector<std::string>{"ready", "transcript", "transcript", "done"})) << json(payloads).dump();
  EXPECT_EQ(payloads.front()["session_id"], 9);
  EXPECT_EQ(payloads[1]["interim_text"], "hello");
  EXPECT_EQ(payloads[1]["frames_seen"], true);
  EXPECT_EQ(payloads.back()["final_text"], "hello world");
  EXPECT_EQ(payloads.back()["done"], true);
  // The reason is null when the test ends by a stop; the key is still present.
  EXPECT_EQ(payloads.back()["reason"], nullptr);

  const auto sessions = json::parse(briva::test::http_request("GET", backend.base_url() + "/__control/mic-test/sessions").body);
  ASSERT_EQ(sessions.size(), 1U);
  EXPECT_EQ(sessions[0]["query"], (json{{"languages", "en"}}));
  EXPECT_EQ(sessions[0]["headers"]["x-app-secret"], "e2e-app-secret");
  EXPECT_EQ(sessions[0]["headers"]["authorization"], "Bearer " + session.access_token);
  // The final text was sent after 48,000 bytes had arrived, so fewer here would contradict the
  // transcript already seen.
  EXPECT_GE(sessions[0]["binary_bytes"].get<int>(), 48000);
  // Samples are 16-bit with a largest value of 32767, so the threshold is roughly a tenth of full
  // scale.
  EXPECT_GT(sessions[0]["pcm_peak"].get<int>(), 3000) << "speech, not silence";
  // The braces build an array with one element: "stop" was sent exactly once and no other text
  // went with it.
  EXPECT_EQ(sessions[0]["texts"], (json{"stop"}));
}

}  // namespace
}  // namespace briva::audio

// The meeting prompt end to end: the real program, signed in, with a
// private sound server whose recordings the detector sees. "pacat" stands
// in as a meeting application that needs only the microphone (parecord
// and paplay are links to it, so that is the executable's name).
#include <gtest/gtest.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "audio/pulse_server.hpp"
#include "support/signed_in_program.hpp"
#include "support/test_shell.hpp"

namespace briva::meeting {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using ::briva::testing::wait_until;

class MeetingPromptProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pulse = audio::test::PulseTestServer::start();
    ASSERT_TRUE(pulse) << "the sound server did not start: " << pulse.error();
    pulse_ = std::move(*pulse);
    program_.env["PULSE_SERVER"] = std::getenv("PULSE_SERVER");
    program_.env["BRIVA_ASSISTANT_TEST_MEETING_APPS"] = "pacat=0";
    std::string problem;
    ASSERT_TRUE(program_.start(&problem)) << problem;
    auto& home = program_.home();
    program_.ok(home, "plugin:event|listen", {{"event", "meeting-start-requested"}, {"target", {{"kind", "Any"}}}, {"handler", 7}});
    // What the home page reports once the user is signed in and loaded.
    program_.ok(home, "set_meeting_prompt_authenticated", {{"authenticated", true}});
    program_.ok(home, "set_meeting_prompt_available", {{"available", true}});
    ASSERT_EQ(program_.test_action("focus", {{"external", "meeting-app"}}).status, 200);
  }

  Json prompt_window() {
    const auto state = program_.state();
    for (const auto& w : state["windows"])
      if (w["label"] == "meeting-prompt") return w;
    return nullptr;
  }
  bool prompt_visible() {
    auto w = prompt_window();
    return w.is_object() && w["visible"] == true;
  }
  std::unique_ptr<audio::test::BackgroundProcess> record(const std::string& name) {
    return std::make_unique<audio::test::BackgroundProcess>(
        std::vector<std::string>{"parecord", "-d", "t_mic", (pulse_->dir() / name).string()});
  }

  std::unique_ptr<audio::test::PulseTestServer> pulse_;
  test::SignedInProgram program_;
};

TEST_F(MeetingPromptProgram, ARecordingBringsThePromptAndAcceptingItAsksHomeToStart) {
  // Within one cycle of the recording (a scan every 2 s), top right, on top,
  // and the user's application keeps the focus.
  auto first = record("first.wav");
  ASSERT_TRUE(wait_until([&] { return prompt_visible(); }, 10s))
      << program_.state().dump();
  auto w = prompt_window();
  EXPECT_EQ(w["x"], 1920 - 548 - 16);
  EXPECT_EQ(w["y"], 16);
  EXPECT_EQ(w["always_on_top"], true);
  EXPECT_EQ(w["url"], "meeting-prompt.html?theme=system");
  const auto state = program_.state();
  EXPECT_EQ(state["focus_owner"], "external:meeting-app");
  EXPECT_EQ(state["z_order"][0], "meeting-prompt");

  // The test action ends the 15 s wait at once.
  ASSERT_EQ(program_.test_action("prompt-auto-close").status, 200);
  ASSERT_TRUE(wait_until([&] { return prompt_window().is_null(); }, 5s));

  // The same recording is not offered again; a new one is.
  std::this_thread::sleep_for(4500ms);
  EXPECT_TRUE(prompt_window().is_null());
  first.reset();
  auto second = record("second.wav");
  ASSERT_TRUE(wait_until([&] { return prompt_visible(); }, 10s));

  // The prompt page accepts; home hears the request.
  test::PageBridge prompt_page(prompt_window()["page_url"].get<std::string>());
  auto accepted = prompt_page.invoke("accept_meeting_prompt", Json::object());
  ASSERT_EQ(accepted["ok"], true) << accepted.dump();
  bool requested = false;
  while (auto event = program_.home().next_event(10s)) {
    if ((*event)["event"] == "meeting-start-requested") {
      requested = true;
      break;
    }
  }
  EXPECT_TRUE(requested);
  EXPECT_TRUE(wait_until([&] { return prompt_window().is_null(); }, 5s)) << "closed after its reply";
  EXPECT_EQ(program_.ok(program_.home(), "take_pending_meeting_start", Json::object()), true);

  // While a meeting is bound no prompt appears, even for a fresh recording.
  ASSERT_EQ(program_.test_action("bind-meeting", {{"meetingId", "3c9a7e51-0d2b-4f68-a1e4-6b5c8d7f9a20"}}).status, 200);
  second.reset();
  auto third = record("third.wav");
  std::this_thread::sleep_for(6500ms);
  EXPECT_TRUE(prompt_window().is_null());
}

}  // namespace
}  // namespace briva::meeting

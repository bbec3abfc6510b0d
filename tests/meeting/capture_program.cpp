/*
 * Runs the real program against a private sound server and gathers what it sends, so tests can
 * check events, relay streams and journal records. SetUp makes the sound server and an unstarted
 * program; launch then starts it and registers the home window's listeners. wait_for moves home
 * window events into events_, and events, statuses and saw_issue only filter that list, so they
 * know nothing that wait_for has not yet read. The pending overlay has a bridge of its own, whose
 * events do not enter events_.
 */
#include "capture_program.hpp"

#include <cstdlib>
#include <fstream>

#include "history/recovery_key.hpp"
#include "history/recovery_paths.hpp"
#include "journal_test_support.hpp"
#include "platform/linux/secret_service_store.hpp"

namespace briva::meeting::testing {

using namespace std::chrono_literals;

void CaptureProgram::SetUp() {
  auto started = audio::test::PulseTestServer::start();
  ASSERT_TRUE(started) << "the sound server did not start: " << started.error();
  pulse = std::move(*started);
  program = std::make_unique<test::SignedInProgram>();
}

void CaptureProgram::TearDown() {
  // SetUp may have failed before the program was made, and TearDown still runs then. The program
  // goes before the sound server it is connected to.
  if (program) program->kill();
  program.reset();
  pulse.reset();
}

void CaptureProgram::launch(const std::map<std::string, std::string>& extra_env, bool bind) {
  program->env["PULSE_SERVER"] = std::getenv("PULSE_SERVER");
  // Applied after PULSE_SERVER is set, so a test may replace even that entry.
  for (const auto& [name, value] : extra_env) program->env[name] = value;
  std::string problem;
  ASSERT_TRUE(program->start(&problem)) << problem;
  for (const auto& [handler, event] : {std::pair{3, "capture-status"}, std::pair{4, "tone-transcript-delta"}}) {
    auto listening = program->home().invoke("plugin:event|listen", {{"event", event}, {"target", {{"kind", "Any"}}}, {"handler", handler}});
    ASSERT_EQ(listening["ok"], true) << listening.dump();
  }
  if (bind) {
    ASSERT_EQ(program->test_action("bind-meeting", {{"meetingId", kMeeting}}).status, 200);
  }
}

// Waits up to 10 ms for a line holding only the byte 0x01; the waiting does the reading, so the
// result is dropped.
void CaptureProgram::pump_output() {
  // Reading keeps the program from blocking on a full pipe.
  (void)program->program->wait_for_line(std::string(1, '\x01'), 10ms);
}

// Checks `done` before the deadline, so it is tested at least once even with a zero limit. One
// event is read per round, and that read may wait a second, so a failing call can overrun `limit`
// by about that much.
bool CaptureProgram::wait_for(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    pump_output();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (auto event = program->home().next_event(1s)) events_.push_back(*event);
  }
}

std::vector<CaptureProgram::Json> CaptureProgram::events(const std::string& name) const {
  std::vector<Json> out;
  for (const auto& event : events_)
    if (event["event"] == name) out.push_back(event["payload"]);
  return out;
}

bool CaptureProgram::saw_issue(const std::string& code) const {
  for (const auto& status : statuses())
    if (status["issue_code"] == code) return true;
  return false;
}

std::string CaptureProgram::log_text() {
  pump_output();
  // All standard output comes first, then all errors, so the text is not in time order across the
  // two.
  return program->program->output() + program->program->errors();
}

CaptureProgram::Json CaptureProgram::relay_sessions() const { return program->backend.control("stt/sessions"); }

std::vector<CaptureProgram::Json> CaptureProgram::relay_sessions(const std::string& channel) const {
  std::vector<Json> out;
  for (const auto& session : relay_sessions())
    if (session["channel"] == channel) out.push_back(session);
  return out;
}

std::vector<CaptureProgram::Json> CaptureProgram::binaries(const Json& session) {
  std::vector<Json> out;
  for (const auto& message : session["messages"])
    if (message["kind"] == "binary") out.push_back(message);
  return out;
}

std::vector<std::string> CaptureProgram::offset_breaks(const std::vector<Json>& frames, bool holes_allowed) {
  std::vector<std::string> breaks;
  for (std::size_t i = 1; i < frames.size(); ++i) {
    if (!frames[i]["offset_ms"].is_number()) {
      breaks.push_back("frame " + std::to_string(i) + " has no offset");
      continue;
    }
    const auto expected = end_of(frames[i - 1]);
    const auto at = offset_of(frames[i]);
    // A 3200-byte frame at 1000 ms ends at 1000 + 3200 / 32 = 1100. The next may start at 1099 to
    // 1101; 1098 is always a break, 1102 only when holes are not allowed.
    if (at < expected - 1 || (!holes_allowed && at > expected + 1))
      breaks.push_back("frame " + std::to_string(i) + " at " + std::to_string(at) + " ms, expected " + std::to_string(expected));
  }
  return breaks;
}

std::vector<CaptureProgram::Json> CaptureProgram::journal_records() {
  const auto owner = history::recovery_owner_hash(std::string(test::SignedInProgram::kOwner));
  const auto file = program->journal_folder() / (kMeeting + ".journal");
  const auto out = program->dir.path() / "journal-records.json";
  // Only a child talks to the Secret Service; it hands the records over in a file.
  program->in_secret_service_child([&] {
    platform::SecretServiceStore store(platform::SecretServiceStore::Options{});
    auto key = history::obtain_recovery_key(store, owner);
    if (!key) return false;
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // child reports success.
    std::ofstream(out) << Json(::briva::testing::file_records(file, *key, history::journal_identity(owner, kMeeting))).dump();
    return true;
  });
  std::ifstream in(out);
  // Parsing without exceptions turns a missing or broken file into a discarded value, which is no
  // array and so gives an empty list.
  auto records = Json::parse(in, nullptr, false);
  if (!records.is_array()) return {};
  return records.get<std::vector<Json>>();
}

// Returns 0 only when there is no overlay or open_overlay answers with no unsigned number. Other
// failed steps are recorded by EXPECT and the generation is still returned, so a caller must not
// read a nonzero value as full success.
std::uint64_t CaptureProgram::start_pending_capture() {
  pulse->feed_speech(true);
  tone_player = pulse->play(pulse->write_tone(440.0, 0.5, 60.0, "tone.raw"), "t_out", "music");
  pending_overlay = program->overlay();
  EXPECT_NE(pending_overlay, nullptr);
  if (!pending_overlay) return 0;
  // The overlay listens before open_overlay is called, or the "start-meeting" event could pass
  // unheard.
  auto listening = pending_overlay->invoke("plugin:event|listen", {{"event", "start-meeting"}, {"target", {{"kind", "Any"}}}, {"handler", 9}});
  EXPECT_EQ(listening["ok"], true) << listening.dump();
  EXPECT_TRUE(program->ok(program->home(), "prepare_next_meeting", Json::object()).is_null());
  auto generation = program->ok(program->home(), "open_overlay", {{"pendingStart", true}});
  auto heard = pending_overlay->next_event(10s);
  EXPECT_TRUE(heard && (*heard)["event"] == "start-meeting") << (heard ? heard->dump() : "no event");
  // As the page does: it takes the start, then starts the capture.
  auto taken = pending_overlay->invoke("take_pending_autostart", Json::object());
  EXPECT_EQ(taken["ok"], true) << taken.dump();
  capture_asked = std::chrono::steady_clock::now();
  auto started = pending_overlay->invoke("start_capture", kDevices, 60s);
  capture_started = std::chrono::steady_clock::now();
  EXPECT_EQ(started["ok"], true) << started.dump() << log_text();
  return generation.is_number_unsigned() ? generation.get<std::uint64_t>() : 0;
}

}  // namespace briva::meeting::testing

#pragma once
// The real program signed in at the fake backend, capturing a private
// PulseAudio server's pipe microphone and null output, with a meeting bound
// by the test control surface and the home window's bridge listening to
// "capture-status" and "tone-transcript-delta". Helpers read the fake
// relay's records and the meeting's journal.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "audio/pulse_server.hpp"
#include "support/signed_in_program.hpp"

namespace briva::meeting::testing {

class CaptureProgram : public ::testing::Test {
 protected:
  using Json = nlohmann::json;
  static inline const std::string kMeeting = "3c9a7e51-0d2b-4f68-a1e4-6b5c8d7f9a20";
  static inline const Json kDevices = {{"micName", "TestMicrophone"}, {"loopbackName", "TestOutput"}};

  void SetUp() override;
  void TearDown() override;

  // Starts the program with `extra_env` added; binds kMeeting unless told not to.
  void launch(const std::map<std::string, std::string>& extra_env = {}, bool bind = true);

  // Reads events until `done` holds over all events seen so far (or `limit`
  // passes); keeps the program's output read meanwhile.
  bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60));
  std::vector<Json> events(const std::string& name) const;
  std::vector<Json> statuses() const { return events("capture-status"); }
  // Whether a "capture-status" event so far carried this issue code.
  bool saw_issue(const std::string& code) const;
  // The program's standard output so far (its log).
  std::string log_text();

  // The fake relay's streams, oldest first; those of one channel.
  Json relay_sessions() const;
  std::vector<Json> relay_sessions(const std::string& channel) const;
  // Binary messages of one stream.
  static std::vector<Json> binaries(const Json& session);
  // A binary message's capture offset, and where its audio ends (ms).
  static std::int64_t offset_of(const Json& frame) { return frame["offset_ms"].get<std::int64_t>(); }
  static std::int64_t end_of(const Json& frame) { return offset_of(frame) + frame["length"].get<std::int64_t>() / 32; }
  // Where a stream's run of capture offsets breaks: each frame must begin
  // where the one before it ended (within the millisecond the offsets are
  // rounded to); with `holes_allowed`, only later, never earlier.
  static std::vector<std::string> offset_breaks(const std::vector<Json>& frames, bool holes_allowed = false);

  // The meeting journal's records, read with the program's own key.
  std::vector<Json> journal_records();

  // Speech on M, a tone on K; the home page prepares and opens a pending
  // start; the overlay hears "start-meeting" and starts its capture. The
  // start generation (0 when a step failed).
  std::uint64_t start_pending_capture();
  std::unique_ptr<test::PageBridge> pending_overlay;
  std::unique_ptr<audio::test::BackgroundProcess> tone_player;
  // When the pending start asked for its capture, and when the capture answered.
  std::chrono::steady_clock::time_point capture_asked;
  std::chrono::steady_clock::time_point capture_started;

  std::unique_ptr<audio::test::PulseTestServer> pulse;
  std::unique_ptr<test::SignedInProgram> program;

 private:
  void pump_output();
  std::vector<Json> events_;
};

}  // namespace briva::meeting::testing

// A whole meeting end to end, as the pages call it: the signed-in program,
// the fake backend creating the meeting, a private PulseAudio server
// speaking on both channels; the overlay's last checkpoint with the finish
// intent, the deferred stop and the finish; then the same with the backend
// down, and with the program killed once the finish was accepted.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "capture_program.hpp"

namespace briva::meeting::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// The two lists have no word in common, so a word found in the saved transcript also tells which
// channel it came through.
const std::vector<std::string> kWordsM = {"alpha", "bravo", "charlie"};
const std::vector<std::string> kWordsK = {"kilo", "lima", "mike"};

// Carries one meeting from its start to its saved record. start_meeting() has to come first: it
// sets meeting_, from which the request paths and the journal's name are built; end_capture() and
// finish() follow in that order.
class MeetingFinishProgram : public CaptureProgram {
 protected:
  // The program up, both channels scripted, the meeting started and bound
  // as the home page does, words heard on both channels.
  void start_meeting() {
    launch({}, false);
    // Before anything can finish, so that no finish event passes unheard.
    listen_for_finish_events();
    program->backend.control("stt/script", Json{{"channel", "M"}, {"words", kWordsM}});
    program->backend.control("stt/script", Json{{"channel", "K"}, {"words", kWordsK}});
    // The generation ties the capture to its meeting: bind_pending_meeting sends it back together
    // with the id the backend gave. 0 means that no capture started.
    const auto generation = start_pending_capture();
    ASSERT_NE(generation, 0u);
    auto created =
        program->ok(program->home(), "meetings_api_request", {{"method", "POST"}, {"path", "/api/meetings"}, {"body", {{"output_locale", "en"}}}});
    ASSERT_TRUE(created.contains("id")) << created.dump();
    meeting_ = created["id"].get<std::string>();
    auto bound = program->home().invoke("bind_pending_meeting", {{"startGeneration", generation}, {"meetingId", meeting_}}, 30s);
    ASSERT_EQ(bound["ok"], true) << bound.dump() << log_text();
    // Without words on both channels yet, the end of the meeting could come before there is
    // anything to save.
    ASSERT_TRUE(wait_for([&] { return heard_words("M") && heard_words("K"); })) << log_text();
  }
  // Registers the home page for the four events under handler ids 20 to 23. The listeners belong
  // to the running program, so a restarted one needs this call again.
  void listen_for_finish_events() {
    int handler = 20;
    for (const char* event : {"meeting-finish-accepted", "meeting-finished", "meeting-finish-failed", "open-meeting"}) {
      auto listening = program->home().invoke("plugin:event|listen", {{"event", event}, {"target", {{"kind", "Any"}}}, {"handler", handler++}});
      ASSERT_EQ(listening["ok"], true) << listening.dump();
    }
  }
  // True once a word arrived on the channel. End markers and tokens without text come in the same
  // list and do not count as speech.
  bool heard_words(const std::string& channel) const {
    for (const auto& delta : events("tone-transcript-delta")) {
      if (delta["channel"] != channel) continue;
      for (const auto& token : delta["tokens"]) {
        const auto text = token.value("text", "");
        if (!text.empty() && text != "<end>" && text != "<fin>") return true;
      }
    }
    return false;
  }
  // The overlay's end of the meeting: two checkpoints over a few seconds of
  // speech, the last one with the finish intent, then the deferred stop.
  void end_capture() {
    for (int second = 1; second <= 2; ++second) {
      std::this_thread::sleep_for(1s);
      EXPECT_TRUE(program->ok(*pending_overlay, "checkpoint_meeting", {{"durationSec", second}, {"finishRequested", false}}).is_null());
    }
    // The finish intent travels with the last checkpoint, before the capture stops; the stop then
    // defers its saving, and finish_current_meeting comes after it.
    EXPECT_TRUE(program->ok(*pending_overlay, "checkpoint_meeting", {{"durationSec", 3}, {"finishRequested", true}}).is_null());
    auto stopped = pending_overlay->invoke("stop_capture", {{"deferPersistence", true}}, 60s);
    ASSERT_EQ(stopped["ok"], true) << stopped.dump() << log_text();
  }
  Json finish() { return pending_overlay->invoke("finish_current_meeting", {{"durationSec", 3}, {"openDetail", true}}, 60s); }

  // Bodies of the recovery posts the backend accepted, in the order it lists them. Posts answered
  // with another status, as while the backend is down, are left out, so a count of these is a
  // count of successes.
  std::vector<Json> recovery_posts() const {
    std::vector<Json> bodies;
    for (const auto& request : program->backend.requests("/api/meetings/" + meeting_ + "/recovery"))
      if (request["method"] == "POST" && request["status"] == 200) bodies.push_back(Json::parse(request["body"].get<std::string>()));
    return bodies;
  }
  std::size_t count(const std::string& event) const { return events(event).size(); }
  // The journal is the meeting's file on disk; it stays until the finish is through, so the tests
  // read its absence as the end.
  bool journal_exists() const { return std::filesystem::exists(program->journal_folder() / (meeting_ + ".journal")); }
  Json pending_finishes() { return program->ok(program->home(), "pending_meeting_finishes", Json::object()); }

  std::string meeting_;
};

TEST_F(MeetingFinishProgram, AWholeMeetingIsFinishedFromTheRelaysReceipts) {
  start_meeting();
  end_capture();
  auto reply = finish();
  ASSERT_EQ(reply["ok"], true) << reply.dump() << log_text();
  EXPECT_EQ(reply["value"]["meeting_id"], meeting_);
  // Both are right: the finish may be through before the call returns or still be running, so the
  // test goes on to wait for the event.
  const std::set<std::string> answers{"finished", "saving"};
  EXPECT_TRUE(answers.contains(reply["value"]["state"].get<std::string>())) << reply.dump();
  ASSERT_TRUE(wait_for([&] { return count("meeting-finished") > 0; })) << log_text();
  EXPECT_EQ(count("meeting-finish-accepted"), 1u);
  EXPECT_EQ(events("meeting-finish-accepted")[0], meeting_);
  EXPECT_EQ(count("meeting-finished"), 1u);
  EXPECT_EQ(count("meeting-finish-failed"), 0u);

  // Both sessions drained: "InputAudioEnd", then a complete receipt.
  for (const auto& session : relay_sessions()) {
    bool ended = false;
    for (const auto& message : session["messages"])
      if (message["kind"] == "text" && message["text"].get<std::string>().find("InputAudioEnd") != std::string::npos) ended = true;
    EXPECT_TRUE(ended) << session["channel"];
  }
  for (const auto& attempt : program->backend.control("stt/attempts"))
    EXPECT_TRUE(attempt["receipt"]["state"].get<std::string>().starts_with("complete")) << attempt.dump();

  // The relay confirmed every stream: the finish uploads no token.
  const auto posts = recovery_posts();
  // Without this the loop below would pass on an empty list and prove nothing.
  ASSERT_FALSE(posts.empty());
  for (const auto& body : posts) EXPECT_EQ(body["tokens"], Json::array()) << body.dump();
  const auto& last = posts.back();
  EXPECT_EQ(last["finish"], true);
  EXPECT_EQ(last["expected_content_cleared_at"], nullptr);
  EXPECT_GE(last["duration_sec"].get<int>(), 3);
  std::vector<std::string> keys;
  for (const auto& [key, value] : last.items()) keys.push_back(key);
  // The JSON object keeps its keys sorted, so this alphabetical list compares equal only if the
  // body has exactly these four fields.
  EXPECT_EQ(keys, (std::vector<std::string>{"duration_sec", "expected_content_cleared_at", "finish", "tokens"}));
  bool read_back = false;
  for (const auto& request : program->backend.requests("/api/meetings/" + meeting_))
    if (request["method"] == "GET") read_back = true;
  EXPECT_TRUE(read_back);
  EXPECT_EQ(program->backend.meeting(meeting_)["record"]["status"], "finished");

  EXPECT_FALSE(journal_exists());
  // The backend holds the words of both channels.
  std::set<std::string> saved_words;
  // Tokens are grouped by attempt; one set over the groups is enough, since it does not matter
  // here which attempt delivered a word.
  const auto saved = program->backend.control("stt/saved?meeting_id=" + meeting_);
  for (const auto& [attempt, tokens] : saved.items())
    for (const auto& token : tokens) saved_words.insert(token.value("text", ""));
  EXPECT_TRUE(saved_words.contains(kWordsM[0])) << saved.dump();
  EXPECT_TRUE(saved_words.contains(kWordsK[0])) << Json(saved_words).dump();
  // The detail page opens once for a meeting that finished within the call; after "saving" this
  // test makes no claim about it.
  if (reply["value"]["state"] == "finished") {
    EXPECT_EQ(count("open-meeting"), 1u);
  }
}

TEST_F(MeetingFinishProgram, ABackendThatIsDownLeavesTheFinishToTheRecoveryPass) {
  start_meeting();
  end_capture();
  // From here the finish can be accepted but not delivered: the reply is still ok, with "saving",
  // and the meeting stays listed as pending.
  program->backend.control("unavailable", Json{{"on", true}});
  auto reply = finish();
  ASSERT_EQ(reply["ok"], true) << reply.dump() << log_text();
  EXPECT_EQ(reply["value"]["state"], "saving");
  EXPECT_EQ(count("open-meeting"), 0u);
  EXPECT_EQ(pending_finishes(), Json::array({meeting_}));

  program->backend.control("unavailable", Json{{"on", false}});
  // Started by hand, so the test need not wait for a pass to come round. The backend has to be
  // back first, or this pass could not deliver the finish either.
  ASSERT_EQ(program->test_action("recovery-pass").status, 200);
  ASSERT_TRUE(wait_for([&] { return count("meeting-finished") > 0; })) << log_text();
  EXPECT_EQ(count("meeting-finished"), 1u);
  EXPECT_EQ(count("meeting-finish-failed"), 0u) << "a healthy journal is left to the recovery pass quietly";
  EXPECT_EQ(pending_finishes(), Json::array());
  EXPECT_FALSE(journal_exists());
  EXPECT_EQ(program->backend.meeting(meeting_)["record"]["status"], "finished");
}

TEST_F(MeetingFinishProgram, AProgramKilledAfterAcceptingTheFinishFinishesOnItsNextStart) {
  start_meeting();
  end_capture();
  // The backend is down until the program is gone: nothing finishes the meeting before.
  program->backend.control("unavailable", Json{{"on", true}});
  auto reply = finish();
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  // The kill must come after the acceptance, because the accepted finish is what the next start
  // has to carry out.
  ASSERT_TRUE(wait_for([&] { return count("meeting-finish-accepted") == 1; }, 10s));
  program->kill();
  program->backend.control("unavailable", Json{{"on", false}});
  // The kill neither finished nor lost the meeting: the backend still has it as active, and the
  // journal is there for the next start to work from.
  EXPECT_EQ(program->backend.meeting(meeting_)["record"]["status"], "active");
  ASSERT_TRUE(journal_exists());

  std::string problem;
  ASSERT_TRUE(program->start(&problem, false)) << problem;
  listen_for_finish_events();
  // Posts accepted before the pass are skipped by the count below, so the single finishing post it
  // expects came after this point.
  const auto before = recovery_posts().size();
  ASSERT_EQ(program->test_action("recovery-pass").status, 200);
  ASSERT_TRUE(wait_for([&] { return !journal_exists(); })) << log_text();
  std::size_t finishing = 0;
  const auto posts = recovery_posts();
  for (std::size_t i = before; i < posts.size(); ++i)
    if (posts[i]["finish"] == true) ++finishing;
  EXPECT_EQ(finishing, 1u) << program->backend.requests("/api/meetings/" + meeting_ + "/recovery").dump() << log_text();
  EXPECT_EQ(program->backend.meeting(meeting_)["record"]["status"], "finished");
}

}  // namespace
}  // namespace briva::meeting::testing

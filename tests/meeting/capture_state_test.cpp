// The capture generation rule, the stop's final status and the issue texts.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "meeting/capture_state.hpp"

namespace briva::meeting {
namespace {

using records::CaptureOutcome;
using records::CaptureStatus;

// Exercises the functions that move a locked app state through a capture's life: a start raises
// the generation, a stop notes the bound meeting, and later calls settle the status for the
// generation they were given. Tests that need state create their own AppState, set its fields by
// hand under the lock, make the call directly and compare the fields afterwards. The folding,
// stopped-status and text tests work on plain values and need no state. The generation number ties
// these steps together, because a late result from an older capture must not touch a newer one.
constexpr const char* kCaptureStateMeeting = "6f1c1a52-6d1e-4f0b-9a43-2b8e4b1f7c10";

// One argument drives all three flags, so an expected status cannot have a running capture with a
// dead microphone or loopback. Code and text stay separate so that a case can pair a known code
// with an unusual text.
CaptureStatus status_with(std::optional<std::string_view> code, std::optional<std::string_view> text, bool running = false) {
  CaptureStatus status;
  status.running = running;
  status.mic_ok = running;
  status.loopback_ok = running;
  if (code) status.issue_code = std::string(*code);
  if (text) status.error = std::string(*text);
  return status;
}

// Every field checked below is first given a non-default value, so a reset that is dropped from
// begin_capture_generation makes an expectation fail.
TEST(CaptureGeneration, StartRaisesTheGenerationAndClearsWhatThePreviousCaptureLeft) {
  records::AppState shared;
  auto inner = shared.lock();
  inner->capture_generation = 4;
  inner->capture_meeting_id.emplace(kCaptureStateMeeting, 4);
  inner->capture_stopped = inner->persistence_failed = inner->finish_accepted = true;
  inner->started_channels = inner->reconnecting_channels = records::kChannelM | records::kChannelK;
  inner->channel_activity.capture_ready->store(3);
  inner->channel_activity.stt_ready->store(1);
  inner->capture_status = status_with(issue_code::kDurationLimit, "old");
  inner->current_meeting_id = kCaptureStateMeeting;

  // The generation goes from 4 to 5, and the new number is both returned and stored. A caller
  // keeps the returned value and passes it back when the capture is settled.
  EXPECT_EQ(begin_capture_generation(*inner), 5u);
  EXPECT_EQ(inner->capture_generation, 5u);
  EXPECT_FALSE(inner->capture_meeting_id);
  EXPECT_FALSE(inner->capture_stopped || inner->persistence_failed || inner->finish_accepted);
  // The OR of the two masks is zero only when both are zero, so one check covers both. The next
  // line does the same for the ready masks, which were 3 and 1.
  EXPECT_EQ(inner->started_channels | inner->reconnecting_channels, 0);
  EXPECT_EQ(inner->channel_activity.capture_ready->load() | inner->channel_activity.stt_ready->load(), 0);
  EXPECT_EQ(inner->capture_status, CaptureStatus{});
  EXPECT_EQ(inner->current_meeting_id, kCaptureStateMeeting) << "the bound meeting is not the capture's to clear";
}

// Three stops run against the same state: with nothing bound, with a meeting bound, and after both
// the meeting and the generation have changed.
TEST(CaptureGeneration, StopNotesTheBoundMeetingOnlyOnce) {
  records::AppState shared;
  auto inner = shared.lock();
  inner->capture_generation = 2;
  // A stop returns the current generation without raising it, so 2 stays 2. Only a start moves the
  // number on.
  EXPECT_EQ(begin_capture_stop(*inner), 2u);
  EXPECT_TRUE(inner->capture_busy);
  EXPECT_FALSE(inner->capture_meeting_id) << "nothing bound, nothing noted";

  inner->current_meeting_id = kCaptureStateMeeting;
  begin_capture_stop(*inner);
  ASSERT_TRUE(inner->capture_meeting_id);
  EXPECT_EQ(*inner->capture_meeting_id, std::make_pair(std::string(kCaptureStateMeeting), std::uint64_t{2}));

  // Overwriting the note here would give ("another", 3). The first note has to win, so that the
  // capture being stopped stays linked to the meeting it recorded.
  inner->current_meeting_id = "another";
  inner->capture_generation = 3;
  begin_capture_stop(*inner);
  EXPECT_EQ(*inner->capture_meeting_id, std::make_pair(std::string(kCaptureStateMeeting), std::uint64_t{2}));
}

// The id is returned only when the asked generation is the current one, the note carries that same
// generation, and the noted meeting is still the bound one. The rows after the first each break
// part of this and must give nullopt.
TEST(CaptureGeneration, MeetingOfAGenerationNeedsEverythingCurrentAndEqual) {
  struct Case {
    const char* name;
    std::optional<std::string> current;
    std::optional<std::pair<std::string, std::uint64_t>> noted;
    // The state's own generation is fixed at 7 in the loop, so asking for 6 plays a caller left
    // over from an earlier capture.
    std::uint64_t asked;
    bool found;
  };
  const std::pair<std::string, std::uint64_t> noted_now{kCaptureStateMeeting, 7};
  const Case cases[] = {
      {"all equal", kCaptureStateMeeting, noted_now, 7, true},
      {"older generation asked", kCaptureStateMeeting, noted_now, 6, false},
      {"noted for an older capture", kCaptureStateMeeting, std::make_pair(std::string(kCaptureStateMeeting), std::uint64_t{6}), 7, false},
      {"another meeting bound", std::string("other"), noted_now, 7, false},
      {"nothing bound", std::nullopt, noted_now, 7, false},
      {"nothing noted", kCaptureStateMeeting, std::nullopt, 7, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    records::AppState shared;
    auto inner = shared.lock();
    inner->capture_generation = 7;
    inner->current_meeting_id = c.current;
    inner->capture_meeting_id = c.noted;
    EXPECT_EQ(capture_meeting_for_generation(*inner, c.asked), c.found ? std::optional<std::string>(kCaptureStateMeeting) : std::nullopt);
  }
}

// Persistence is an AND and service failure is an OR over the outcomes. An empty list therefore
// folds to persisted without a service failure, while a single unpersisted outcome is enough to
// make the whole result unpersisted.
TEST(CaptureOutcomes, FoldAndsPersistenceAndOrsTheServiceFailure) {
  using Outcomes = std::vector<std::optional<CaptureOutcome>>;
  struct Case {
    const char* name;
    // A nullopt entry stands for a sender that went away without reporting. It counts as not
    // persisted, but not as a service failure.
    Outcomes outcomes;
    bool persisted;
    bool service_unavailable;
  };
  const Case cases[] = {
      {"nothing to fold", {}, true, false},
      {"all persisted", {CaptureOutcome{true, false, true}, CaptureOutcome{true, false, false}}, true, false},
      {"a vanished sender", {CaptureOutcome{true, false, false}, std::nullopt}, false, false},
      {"one service failure", {CaptureOutcome{true, true, false}, CaptureOutcome{true, false, false}}, true, true},
      {"one not persisted", {CaptureOutcome{false, false, false}, CaptureOutcome{true, true, false}}, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto folded = fold_capture_outcomes(c.outcomes);
    EXPECT_EQ(folded.persisted, c.persisted);
    EXPECT_EQ(folded.service_unavailable, c.service_unavailable);
  }
}

// The result depends on the earlier issue code and on the flag passed in. If either tells of a
// service failure the status becomes service_failed, otherwise it is reset to the default.
TEST(CaptureOutcomes, StoppedStatusClearsEarlierCausesButKeepsAFailedService) {
  struct Case {
    const char* name;
    CaptureStatus before;
    bool service_unavailable;
    CaptureStatus after;
  };
  // Expected by both service rows. The row that starts with "other text" shows that the standard
  // text is written again instead of the old one being kept, and the last row shows that the
  // running flags drop and the microphone issue is replaced.
  const auto service_failed = status_with(issue_code::kSttServiceUnavailable, issue_text::kSttServiceUnavailable);
  const Case cases[] = {
      {"duration limit cleared", status_with(issue_code::kDurationLimit, "Достигнут лимит"), false, CaptureStatus{}},
      {"running flags cleared", status_with(std::nullopt, std::nullopt, true), false, CaptureStatus{}},
      {"earlier service failure stays", status_with(issue_code::kSttServiceUnavailable, "other text"), false, service_failed},
      {"service failure reported now", status_with(issue_code::kMicDisconnected, issue_text::kMicLost, true), true,
       service_failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto status = c.before;
    apply_stopped_status(status, c.service_unavailable);
    EXPECT_EQ(status, c.after);
  }
}

// Settles generation 3 while it is still current. The returned status and the stored one must
// agree, and the busy mark is released in each case, whether or not the transcript was persisted.
TEST(CaptureOutcomes, StopStatusForAGeneration) {
  struct Case {
    const char* name;
    bool persisted;
    // Affects only the visible status: with persisted false it holds back the persistence failure
    // text. The persistence_failed flag and the noted meeting still record the failure.
    bool keep_service_status;
    CaptureStatus expected;
    bool meeting_kept;
  };
  const auto persistence_failed = status_with(issue_code::kSttPersistenceFailed, issue_text::kPersistenceFailed);
  const Case cases[] = {
      {"persisted: clean and the meeting released", true, false, CaptureStatus{}, false},
      {"not persisted: persistence failure, meeting kept", false, false, persistence_failed, true},
      {"not persisted but the service status kept", false, true, CaptureStatus{}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    records::AppState shared;
    auto inner = shared.lock();
    inner->capture_generation = 3;
    inner->capture_busy = true;
    inner->capture_meeting_id.emplace(kCaptureStateMeeting, 3);
    // An older issue is planted in each row, so a clean expected status proves that it was cleared
    // and not just absent.
    inner->capture_status = status_with(issue_code::kDurationLimit, issue_text::duration_limit(600));
    const auto status = stop_status_for_generation(*inner, 3, c.persisted, false, c.keep_service_status);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, c.expected);
    EXPECT_EQ(inner->capture_status, c.expected);
    EXPECT_FALSE(inner->capture_busy);
    EXPECT_EQ(inner->persistence_failed, !c.persisted);
    EXPECT_EQ(inner->capture_meeting_id.has_value(), c.meeting_kept);
  }
}

// The state is at generation 9 and the call asks for 8, so each function must return nullopt and
// leave every checked field as it was.
TEST(CaptureOutcomes, StaleGenerationChangesNothing) {
  using Settle = std::function<std::optional<CaptureStatus>(records::AppStateInner&, std::uint64_t)>;
  // Both functions are wrapped in one signature to share the checks. Without the generation test,
  // the stop call with persisted set would release the busy mark and the noted meeting, and the
  // issue call would raise persistence_failed.
  const std::pair<const char*, Settle> settles[] = {
      {"stop status", [](records::AppStateInner& s, std::uint64_t g) { return stop_status_for_generation(s, g, true, true, false); }},
      {"capture issue", [](records::AppStateInner& s, std::uint64_t g) { return capture_issue_for_generation(s, g); }},
  };
  for (const auto& [name, settle] : settles) {
    SCOPED_TRACE(name);
    records::AppState shared;
    auto inner = shared.lock();
    inner->capture_generation = 9;
    inner->capture_busy = true;
    inner->capture_meeting_id.emplace(kCaptureStateMeeting, 9);
    const auto before = status_with(std::nullopt, std::nullopt, true);
    inner->capture_status = before;
    EXPECT_EQ(settle(*inner, 8), std::nullopt);
    EXPECT_EQ(inner->capture_status, before);
    EXPECT_TRUE(inner->capture_busy);
    EXPECT_FALSE(inner->persistence_failed);
    EXPECT_TRUE(inner->capture_meeting_id);
  }
}

// An audio overflow status survives because it is already the more exact cause. Other statuses get
// the persistence failure's code and text, while their running flags stay as they were.
TEST(CaptureIssue, OverflowKeepsItsStatusOtherwiseThePersistenceFailureIsShown) {
  struct Case {
    const char* name;
    CaptureStatus before;
    CaptureStatus after;
  };
  const auto overflow = status_with(issue_code::kAudioOverflow, issue_text::kAudioOverflow);
  const Case cases[] = {
      {"overflow kept", overflow, overflow},
      {"device loss replaced", status_with(issue_code::kMicDisconnected, issue_text::kMicLost),
       status_with(issue_code::kSttPersistenceFailed, issue_text::kPersistenceFailed)},
      {"flags stay as they are", status_with(std::nullopt, std::nullopt, true),
       status_with(issue_code::kSttPersistenceFailed, issue_text::kPersistenceFailed, true)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    records::AppState shared;
    auto inner = shared.lock();
    inner->capture_generation = 1;
    inner->capture_busy = true;
    inner->capture_status = c.before;
    const auto status = capture_issue_for_generation(*inner, 1);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, c.after);
    EXPECT_EQ(inner->capture_status, c.after);
    // The flag is raised on the overflow row too, where the visible status says nothing about
    // persistence. Code that needs to know about the failure must read the flag and not the issue
    // code.
    EXPECT_TRUE(inner->persistence_failed);
    EXPECT_FALSE(inner->capture_busy);
  }
}

// The limit is given in seconds and shown in whole minutes, rounded down: 59 gives 0 and 10'800 /
// 60 gives 180. The microphone text carries the given detail after the colon.
TEST(CaptureIssue, TextsFillInTheirDetail) {
  EXPECT_EQ(issue_text::duration_limit(59), "Достигнут лимит длительности (0 мин). Запись остановлена.");
  EXPECT_EQ(issue_text::duration_limit(10'800), "Достигнут лимит длительности (180 мин). Запись остановлена.");
  EXPECT_EQ(issue_text::mic_start_failed("device busy"), "микрофон не запустился: device busy");
}

}  // namespace
}  // namespace briva::meeting

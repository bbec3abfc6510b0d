// Merging records into a replayed state: the checkpoint caps and sticky
// flags, resets, every frame refusal, tokens, draft tails and clear
// revisions.
#include <gtest/gtest.h>

#include "history/recovery_state.hpp"
#include "history/rfc3339_instant.hpp"
#include "journal_test_support.hpp"

namespace briva::testing {
namespace {

using history::apply_recovery_record;
using history::RecoveryState;

// Takes the record by value, so the caller's frame or token stays unchanged. The update overwrites
// top-level keys that exist and adds those that don't, which lets a case bend one field, such as a
// stream_id of 7, and keep the rest well formed.
json patched(json value, const json& changes) {
  value.update(changes);
  return value;
}

// Merges the records in order into a fresh state. A refusal is recorded as a test failure but
// doesn't stop the loop, so the returned state then lacks that record. The message calls error()
// only when the check fails, because gtest evaluates the streamed part on failure alone.
RecoveryState replay(const std::vector<json>& records) {
  RecoveryState state;
  for (const auto& record : records) {
    auto merged = apply_recovery_record(state, record);
    EXPECT_TRUE(merged) << record.dump() << ": " << merged.error();
  }
  return state;
}

// The cap is 14,400 seconds, which is four hours. A value above it is cut to the cap rather than
// refused, and a value the merge can't use leaves the earlier duration in place without failing
// the record.
TEST(RecoveryMerge, CheckpointDurationIsCappedAndOnlyGrows) {
  struct Case {
    json duration;
    std::uint32_t expected;  // after a first checkpoint of 100
  };
  // Since 100 is already in the state, an expected 100 means the second value was ignored or was
  // lower. The pair 150 and 150.0 shows that the JSON number kind matters: the integer raises the
  // duration, the equal floating-point value does not.
  const Case cases[] = {
      {20000, 14'400}, {14'400, 14'400}, {150, 150}, {50, 100},  {-5, 100}, {12.5, 100},
      {150.0, 100},    {"300", 100},     {true, 100}, {nullptr, 100}, {json::array({300}), 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.duration.dump());
    // The second checkpoint is spelled out so that duration_sec can hold any JSON kind, including
    // null and an array.
    const auto state = replay({checkpoint(100), json{{"type", "checkpoint"}, {"duration_sec", c.duration}}});
    EXPECT_EQ(state.duration_sec, c.expected);
  }
}

TEST(RecoveryMerge, CheckpointFlagsStickUntilAReset) {
  // The first record raises both flags. The second tries to lower them with false and the third
  // with a string, which is not a refusal either: replay expects all three records to merge.
  auto state = replay({json{{"type", "checkpoint"}, {"finish_requested", true}, {"capture_v2_seen", true}},
                       json{{"type", "checkpoint"}, {"finish_requested", false}, {"capture_v2_seen", false}},
                       json{{"type", "checkpoint"}, {"finish_requested", "no"}}});
  EXPECT_TRUE(state.finish_requested);
  EXPECT_TRUE(state.capture_v2_seen);

  // Merged into the same state, so the flags seen as false below were lowered by this reset and
  // not by a fresh start.
  ASSERT_TRUE(apply_recovery_record(state, json{{"type", "reset"}, {"clear_revision", nullptr}}));
  EXPECT_FALSE(state.finish_requested);
  EXPECT_FALSE(state.capture_v2_seen);
}

TEST(RecoveryMerge, ResetDropsTranscriptAndKeepsDuration) {
  // The confirmed token at 61,000 ms gives 61 seconds, and the checkpoint's lower 10 can't reduce
  // that. The second token has an empty event id, which makes it a draft, so the reset has
  // something to drop from both collections.
  auto state = replay({frame(kStreamA, "M", json::array({token("e1", "one", 61'000), token("", "draft")})), checkpoint(10, true)});
  ASSERT_EQ(state.duration_sec, 61u);

  ASSERT_TRUE(apply_recovery_record(state, json{{"type", "reset"}, {"clear_revision", "2025-03-07T09:05:00Z"}}));
  EXPECT_TRUE(state.confirmed.empty());
  EXPECT_TRUE(state.drafts.empty());
  EXPECT_EQ(state.duration_sec, 61u);
  EXPECT_EQ(state.clear_revision, "2025-03-07T09:05:00Z");

  // A revision that is not a string is none.
  ASSERT_TRUE(apply_recovery_record(state, json{{"type", "reset"}, {"clear_revision", 5}}));
  // The reset is still accepted, and it replaces the revision set by the previous reset. Keeping
  // the old value here would make later frames without a revision fail.
  EXPECT_FALSE(state.clear_revision);
}

// The messages are compared in full, so their wording is part of the contract. Where a record has
// two faults, the expected text also fixes the order of the checks: the stream and the clear
// revision both come before the channel.
TEST(RecoveryMerge, RefusalsNameTheFirstProblem) {
  const std::string rev = "2025-03-07T09:05:00Z";
  struct Case {
    const char* name;
    // Records merged before the one under test. They must be accepted themselves; an empty list
    // means the record meets a fresh state.
    std::vector<json> before;
    json record;
    std::string expected;
  };
  // A missing key and a key of the wrong kind are separate cases, so these three frames start out
  // complete and lose exactly one key each.
  json no_stream = frame(kStreamA, "M", json::array());
  no_stream.erase("stream_id");
  json no_channel = frame(kStreamA, "M", json::array());
  no_channel.erase("channel");
  json no_tokens = frame(kStreamA, "M", json::array());
  no_tokens.erase("tokens");
  // Lengths 31 and 33 and the letter g pin the stream id to 32 hex digits. A state that has taken
  // an unrevised frame, or has seen capture_v2_seen, counts as settled on no revision, so a frame
  // that brings one is refused. In the last case 1000 and 1000.0 would be equal under the JSON
  // library's own comparison, yet the merge must treat them as different content.
  const Case cases[] = {
      {"not an object", {}, json::array({1}), "invalid recovery record type"},
      {"no type", {}, json{{"duration_sec", 1}}, "invalid recovery record type"},
      {"type not a string", {}, json{{"type", 1}}, "invalid recovery record type"},
      {"unknown type", {}, json{{"type", "Checkpoint"}}, "invalid recovery record type"},
      {"stream missing", {}, no_stream, "missing recovery stream"},
      {"stream not a string", {}, patched(frame(kStreamA, "M", json::array()), json{{"stream_id", 7}}), "missing recovery stream"},
      {"stream 31 digits", {}, frame(std::string(31, 'a'), "M", json::array()), "invalid recovery stream"},
      {"stream 33 digits", {}, frame(std::string(33, 'a'), "M", json::array()), "invalid recovery stream"},
      {"stream not hex", {}, frame(std::string(31, 'a') + "g", "M", json::array()), "invalid recovery stream"},
      // The stream is checked before the channel.
      {"stream before channel", {}, frame("x", "Q", json::array()), "invalid recovery stream"},
      {"channel missing", {}, no_channel, "invalid recovery channel"},
      {"channel lower case", {}, frame(kStreamA, "m", json::array()), "invalid recovery channel"},
      {"channel word", {}, frame(kStreamA, "MK", json::array()), "invalid recovery channel"},
      {"tokens missing", {}, no_tokens, "invalid recovery tokens"},
      {"tokens an object", {}, frame(kStreamA, "M", json::object()), "invalid recovery tokens"},
      {"revision after reset", {json{{"type", "reset"}, {"clear_revision", rev}}}, frame(kStreamA, "M", json::array(), "2025-03-07T09:05:01Z"),
       "transcript was cleared while recovering"},
      {"null after revision", {json{{"type", "reset"}, {"clear_revision", rev}}}, frame(kStreamA, "M", json::array()),
       "transcript was cleared while recovering"},
      {"revision after an unrevised frame", {frame(kStreamA, "M", json::array())}, frame(kStreamA, "M", json::array(), rev),
       "transcript was cleared while recovering"},
      {"revision after capture seen", {json{{"type", "checkpoint"}, {"capture_v2_seen", true}}}, frame(kStreamA, "M", json::array(), rev),
       "transcript was cleared while recovering"},
      // The revision is checked before the channel.
      {"revision before channel", {json{{"type", "reset"}, {"clear_revision", rev}}}, frame(kStreamA, "Q", json::array()),
       "transcript was cleared while recovering"},
      {"conflicting event", {frame(kStreamA, "M", json::array({token("e1", "one")}))}, frame(kStreamA, "M", json::array({token("e1", "uno")})),
       "conflicting recovery event"},
      {"same event on the other channel", {frame(kStreamA, "M", json::array({token("e1", "one")}))}, frame(kStreamA, "K", json::array({token("e1", "one")})),
       "conflicting recovery event"},
      {"number kind differs", {frame(kStreamA, "M", json::array({token("e1", "one", 1000)}))},
       frame(kStreamA, "M", json::array({patched(token("e1", "one"), json{{"recording_ms", 1000.0}})})), "conflicting recovery event"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = replay(c.before);
    const auto merged = apply_recovery_record(state, c.record);
    // Must stop here on an accepted record, because error() below is meaningful only for a
    // refusal. This also ends the remaining cases.
    ASSERT_FALSE(merged);
    EXPECT_EQ(merged.error(), c.expected);
  }
}

TEST(RecoveryMerge, FrameKeepsTokensAsReceivedWithTheFramesChannel) {
  // Differs from a plain token in three ways: its text is a single blank, it names channel M
  // although its frame is on K, and it carries a key the merge has no use for.
  const json unusual = json{{"event_id", "e2"}, {"text", " "}, {"channel", "M"}, {"speaker", "2"}, {"extra", {{"x", 1}}}};
  // Nine entries go in and two are confirmed. The markers, the empty text, the missing or
  // non-string text and the two entries that aren't objects are skipped one by one, without
  // refusing the frame or losing its good tokens.
  const auto state = replay({frame(kStreamA, "K",
                                   json::array({token("e1", "hello", 2001), unusual, token("e3", "<fin>"), token("e4", "<end>"), token("e5", ""),
                                                json{{"event_id", "e6"}}, json{{"event_id", "e7"}, {"text", 5}}, "loose", 17}))});
  ASSERT_EQ(state.confirmed.size(), 2u);
  EXPECT_EQ(state.confirmed.at("e1").token["channel"], "K");
  EXPECT_EQ(state.confirmed.at("e1").delivered_by, kStreamA);
  // Only the channel may change, from M to K. Comparing the whole object proves that speaker,
  // extra and the blank text come through untouched.
  auto expected = unusual;
  expected["channel"] = "K";
  EXPECT_EQ(state.confirmed.at("e2").token, expected);
  EXPECT_EQ(state.duration_sec, 3u) << "2,001 ms round up to 3 s";
  EXPECT_TRUE(state.capture_v2_seen);
}

// The first position is 999,999 seconds, far over the limit, and is cut to 14,400. The negative
// position and the draft's 5,000 ms come later in the frame and must not pull the duration down
// again.
TEST(RecoveryMerge, RecordingPositionRaisesDurationWithinTheCap) {
  const auto state = replay({frame(kStreamA, "M",
                                   json::array({token("e1", "a", 999'999'000), patched(token("e2", "b"), json{{"recording_ms", -4000}}),
                                                token("", "draft", 5'000)}))});
  EXPECT_EQ(state.duration_sec, 14'400u);
}

// The counterpart of the conflict cases: the same event id with the same content may arrive again,
// even on another stream. The entry keeps the stream that delivered it first.
TEST(RecoveryMerge, RepeatedEventWithIdenticalContentIsKeptOnce) {
  const auto state = replay({frame(kStreamA, "M", json::array({token("e1", "one", 10)})), frame(kStreamB, "M", json::array({token("e1", "one", 10)}))});
  ASSERT_EQ(state.confirmed.size(), 1u);
  EXPECT_EQ(state.confirmed.at("e1").delivered_by, kStreamA);
}

TEST(RecoveryMerge, EachFramesDraftsReplaceItsStreamsTail) {
  auto state = replay({frame(kStreamA, "M", json::array({token("", "one"), token("", "two")})), frame(kStreamB, "K", json::array({token("", "b")}))});
  ASSERT_EQ(state.drafts.at(kStreamA).size(), 2u);

  // The new frame holds one draft where the stream had two. The tail must become just "three", not
  // grow to three entries, and the confirmed token in the same frame doesn't count towards it.
  ASSERT_TRUE(apply_recovery_record(state, frame(kStreamA, "M", json::array({token("e1", "one"), token("", "three")}))));
  ASSERT_EQ(state.drafts.at(kStreamA).size(), 1u);
  EXPECT_EQ(state.drafts.at(kStreamA)[0]["text"], "three");
  EXPECT_EQ(state.drafts.at(kStreamB).size(), 1u) << "other streams keep their tails";

  ASSERT_TRUE(apply_recovery_record(state, frame(kStreamA, "M", json::array())));
  // An empty frame clears the tail but leaves the stream's entry in the map, so a lookup by this
  // stream still succeeds.
  ASSERT_EQ(state.drafts.count(kStreamA), 1u);
  EXPECT_TRUE(state.drafts.at(kStreamA).empty());
}

TEST(RecoveryMerge, FirstFrameAfterAStartOrAnUnrevisedResetSetsTheRevision) {
  auto state = replay({frame(kStreamA, "M", json::array(), "2025-03-07T09:05:00Z")});
  EXPECT_EQ(state.clear_revision, "2025-03-07T09:05:00Z");

  // A reset with null makes the revision open again, unlike an unrevised frame, which settles it.
  // The next frame can therefore bring a later revision without being refused.
  ASSERT_TRUE(apply_recovery_record(state, json{{"type", "reset"}, {"clear_revision", nullptr}}));
  ASSERT_TRUE(apply_recovery_record(state, frame(kStreamA, "M", json::array(), "2025-04-01T00:00:00Z")));
  EXPECT_EQ(state.clear_revision, "2025-04-01T00:00:00Z");
  // The same instant written with another offset is the same revision.
  EXPECT_TRUE(apply_recovery_record(state, frame(kStreamA, "M", json::array(), "2025-04-01T03:00:00+03:00")));
  // The state keeps the spelling it got first; an equal revision written with another offset is
  // accepted but not copied over it.
  EXPECT_EQ(state.clear_revision, "2025-04-01T00:00:00Z");
}

TEST(RecoveryMerge, ClearRevisionsCompareAsInstants) {
  using Opt = std::optional<std::string>;
  struct Case {
    Opt a, b;
    bool equal;
  };
  // Offsets are subtracted before comparing: 12:05 at +03:00 and 04:35 at -04:30 are both 09:05
  // UTC. Text that doesn't parse as a full timestamp equals only the identical text, which is why
  // "not a time" matches itself but not its capitalised form. Fraction digits after the ninth are
  // ignored.
  const Case cases[] = {
      {std::nullopt, std::nullopt, true},
      {std::nullopt, "2025-03-07T09:05:00Z", false},
      {"2025-03-07T09:05:00Z", "2025-03-07T09:05:00Z", true},
      {"2025-03-07T09:05:00Z", "2025-03-07T12:05:00+03:00", true},
      {"2025-03-07T09:05:00Z", "2025-03-07T04:35:00-04:30", true},
      {"2025-03-07T09:05:00Z", "2025-03-07t09:05:00z", true},
      {"2025-03-07T09:05:00Z", "2025-03-07 09:05:00+00:00", true},
      {"2025-03-07T09:05:00Z", "2025-03-07T09:05:00-00:00", true},
      {"2025-03-07T09:05:00.5Z", "2025-03-07T09:05:00.500000Z", true},
      {"2025-03-07T09:05:00.123456789Z", "2025-03-07T09:05:00.1234567891Z", true},  // past nanoseconds
      {"2025-03-07T09:05:00Z", "2025-03-07T09:05:00.001Z", false},
      {"2025-03-07T00:30:00+01:00", "2025-03-06T23:30:00Z", true},  // the offset crosses midnight
      {"2024-02-29T12:00:00Z", "2024-02-29T12:00:00+00:00", true},
      {"2025-02-29T12:00:00Z", "2025-02-29T12:00:00+00:00", false},  // no such day: only bytes compare
      {"2025-04-31T12:00:00Z", "2025-04-31T12:00:00+00:00", false},
      {"2025-03-07T09:05:00", "2025-03-07T09:05:00Z", false},  // no offset
      {"2025-03-07T09:05Z", "2025-03-07T09:05:00Z", false},
      {"2025-03-07T09:05:00.Z", "2025-03-07T09:05:00Z", false},
      {"2025-03-07T09:05:00+0300", "2025-03-07T06:05:00Z", false},
      {"2016-12-31T23:59:60Z", "2017-01-01T00:00:00Z", false},  // a leap second is its own instant
      {"2016-12-31T23:59:60Z", "2017-01-01T02:59:60+03:00", true},
      {"not a time", "not a time", true},
      {"not a time", "Not a time", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE((c.a ? *c.a : "none") + " / " + (c.b ? *c.b : "none"));
    // Checked in both directions, since one side may parse and the other not, and the answer must
    // not depend on which comes first.
    EXPECT_EQ(history::clear_revisions_equal(c.a, c.b), c.equal);
    EXPECT_EQ(history::clear_revisions_equal(c.b, c.a), c.equal);
  }
}

TEST(RecoveryMerge, Rfc3339InstantsAreUnixTime) {
  const auto epoch = history::parse_rfc3339("1970-01-01T00:00:00Z");
  ASSERT_TRUE(epoch);
  EXPECT_EQ(epoch->unix_seconds, 0);
  const auto known = history::parse_rfc3339("2025-03-07T09:05:00.25+01:00");
  ASSERT_TRUE(known);
  // 1741338300 is 09:05:00 UTC on that day. The text gives 09:05 at one hour ahead of UTC, so the
  // instant lies 3,600 seconds earlier. The fraction .25 is held apart, as 250,000,000
  // nanoseconds.
  EXPECT_EQ(known->unix_seconds, 1741338300 - 3600);
  EXPECT_EQ(known->nanoseconds, 250'000'000u);
  // Times before 1970 are valid and count downwards, so one second before the epoch is -1.
  const auto early = history::parse_rfc3339("1969-12-31T23:59:59Z");
  ASSERT_TRUE(early);
  EXPECT_EQ(early->unix_seconds, -1);
}

}  // namespace
}  // namespace briva::testing

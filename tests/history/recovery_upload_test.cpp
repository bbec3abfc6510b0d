// The pure parts of a recovery upload and of the finish readback: which
// tokens a journal sends and in which order, how they are cut into batches,
// and how the backend's times, durations and clear revisions are judged.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "history/meeting_readback.hpp"
#include "history/recovery_upload.hpp"

namespace briva::history {
namespace {

using nlohmann::json;

// Each test hands one function hand-written values and compares what comes back, so no server or
// event loop is needed. The first half follows the way out: a RecoveryState becomes a sorted token
// list, closed streams and unwanted members are dropped, the list is cut into batches and a batch
// is written as a request body. The second half covers the way back, where a meeting record or
// HTTP answer yields a duration, a verdict or an error text. Case tables attach the case's name or
// JSON to a failure, so a broken row can be found.
const std::string kStream = "0123456789abcdef0123456789abcdef";

std::vector<std::string> event_ids(const std::vector<json>& tokens) {
  std::vector<std::string> ids;
  for (const auto& token : tokens) ids.push_back(token.value("event_id", std::string("<none>")));
  return ids;
}

TEST(CollectRecoveryTokens, DraftTailTokensOfTheStreamBecomeFinalsTheOthersStayOut) {
  RecoveryState state;
  state.confirmed["e1"] = ConfirmedToken{json{{"event_id", "e1"}, {"text", "a"}, {"is_final", true}, {"recording_ms", 10}}, kStream};
  // The tail's second token would get the id of a token already held.
  state.confirmed["draft:" + kStream + ":2:1"] =
      ConfirmedToken{json{{"event_id", "draft:" + kStream + ":2:1"}, {"text", "held"}, {"is_final", true}, {"recording_ms", 30}}, kStream};
  // Only the first two entries have a segment id that begins with the stream the tail is stored
  // under. The third names another stream and the fourth has no segment id, so neither can be
  // attributed to this stream and both stay out.
  state.drafts[kStream] = {
      json{{"segment_id", kStream + ":1"}, {"text", "b"}, {"recording_ms", 20}},
      json{{"segment_id", kStream + ":2"}, {"text", "c"}, {"recording_ms", 30}},
      json{{"segment_id", "fedcba9876543210fedcba9876543210:3"}, {"text", "other stream"}, {"recording_ms", 40}},
      json{{"text", "no segment"}, {"recording_ms", 50}},
  };
  const auto tokens = collect_recovery_tokens(state);
  // The order follows recording_ms: 10, 20, 30. A draft's id is "draft:", its segment id and its
  // position in the tail, so segment 1 at position 0 ends in ":1:0" and segment 2 at position 1 in
  // ":2:1", the id already held.
  EXPECT_EQ(event_ids(tokens), (std::vector<std::string>{"e1", "draft:" + kStream + ":1:0", "draft:" + kStream + ":2:1"}));
  // The tail entry carries no is_final of its own; collecting it sets the flag.
  EXPECT_EQ(tokens[1]["is_final"], true);
  EXPECT_EQ(tokens[1]["text"], "b");
  EXPECT_EQ(tokens[2]["text"], "held") << "the existing token is kept, not duplicated";
}

TEST(TokenSortKey, ReadsEachFieldAsTheUploadOrdersIt) {
  struct Case {
    json token;
    TokenSortKey key;
  };
  // The segment id splits at its first colon: "g:+7" gives group "g" and number 7, while "7a",
  // "1:2" and an empty rest are no whole numbers and give 0. The event number is what follows the
  // last colon, or the whole id without one, so "x:y:12" gives 12 and "42" gives 42; a number too
  // large for 64 bits or with two plus signs gives 0. Negative, fractional or missing times count
  // as 0. The fourth member is true unless the token is final, which puts finals first.
  const std::vector<Case> cases = {
      {json{{"recording_ms", 5}, {"segment_id", "g:+7"}, {"is_final", true}, {"event_id", "x:y:12"}}, {5, "g", 7, false, 12}},
      {json{{"recording_ms", -3}, {"segment_id", "g:7a"}, {"event_id", "42"}}, {0, "g", 0, true, 42}},
      {json{{"recording_ms", 1.5}, {"segment_id", "whole"}, {"is_final", false}}, {0, "whole", 0, true, 0}},
      {json{{"segment_id", 17}, {"event_id", "a:"}}, {0, "", 0, true, 0}},
      {json{{"segment_id", "g:1:2"}, {"event_id", "a:99999999999999999999999"}}, {0, "g", 0, true, 0}},
      {json{{"segment_id", "g:"}, {"event_id", "a:++1"}}, {0, "g", 0, true, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(token_sort_key(c.token), c.key) << c.token.dump();
}

TEST(CollectRecoveryTokens, SortsByTimeGroupSegmentFinalityAndEventWithStableTies) {
  RecoveryState state;
  auto add = [&](const std::string& event_id, json token) {
    token["event_id"] = event_id;
    token["text"] = event_id;
    state.confirmed[event_id] = ConfirmedToken{std::move(token), kStream};
  };
  add("t200", json{{"recording_ms", 200}, {"segment_id", "a:1"}, {"is_final", true}});
  add("b-group", json{{"recording_ms", 100}, {"segment_id", "b:1"}, {"is_final", true}});
  add("seg10", json{{"recording_ms", 100}, {"segment_id", "a:10"}, {"is_final", true}});
  // Segment numbers compare as numbers: 9 comes before 10, where a text comparison would put "10"
  // first. The plus sign does not change the value.
  add("seg9", json{{"recording_ms", 100}, {"segment_id", "a:+9"}, {"is_final", true}});
  // Time, group and segment number equal those of seg9, so only finality decides, and the draft
  // follows the final.
  add("a-draft", json{{"recording_ms", 100}, {"segment_id", "a:9"}, {"is_final", false}});
  add("x:3", json{{"recording_ms", 50}, {"segment_id", "a:1"}, {"is_final", true}});
  add("x:2", json{{"recording_ms", 50}, {"segment_id", "a:1"}, {"is_final", true}});
  // Neither tie token has a segment or a number in its id, so their sort keys are identical. tie-b
  // is added first yet tie-a is expected first: the order of insertion does not settle a tie.
  add("tie-b", json{{"recording_ms", 0}});
  add("tie-a", json{{"recording_ms", 0}});
  EXPECT_EQ(event_ids(collect_recovery_tokens(state)),
            (std::vector<std::string>{"tie-a", "tie-b", "x:2", "x:3", "seg9", "a-draft", "seg10", "b-group", "t200"}));
}

TEST(PrepareUploadTokens, DropsClosedStreamsAndKeepsTheUploadMembers) {
  const std::vector<json> tokens = {
      json{{"event_id", "m"}, {"channel", "M"}, {"segment_id", "s1:1"}, {"text", "me"}, {"speaker", "1"}, {"speaker_number", 1}, {"extra", 1}},
      json{{"event_id", "k"}, {"channel", "K"}, {"segment_id", "s1:2"}, {"text", "you"}, {"speaker", "2"}, {"speaker_number", 2},
           {"recording_ms", 7}, {"is_final", true}},
      json{{"event_id", "closed"}, {"channel", "K"}, {"segment_id", "s2:1"}, {"text", "held"}},
  };
  // Two plain values make nlohmann build the array ["s2",5], not an object. The entry "s2" removes
  // the token whose segment id starts with that stream, and the entry that is not a string matches
  // nothing.
  const auto upload = prepare_upload_tokens(tokens, json{"s2", 5});
  ASSERT_EQ(upload.size(), 2U);
  // The M token loses its speaker members and the unknown "extra", while the K token below keeps
  // its speaker members. Members a token lacks, such as recording_ms here, are not filled in.
  EXPECT_EQ(upload[0], (json{{"event_id", "m"}, {"channel", "M"}, {"segment_id", "s1:1"}, {"text", "me"}}));
  EXPECT_EQ(upload[1], (json{{"event_id", "k"}, {"channel", "K"}, {"segment_id", "s1:2"}, {"text", "you"}, {"speaker", "2"},
                             {"speaker_number", 2}, {"recording_ms", 7}, {"is_final", true}}));
}

std::vector<std::size_t> batch_sizes(const std::vector<std::vector<json>>& batches) {
  std::vector<std::size_t> sizes;
  for (const auto& batch : batches) sizes.push_back(batch.size());
  return sizes;
}

// The text is padded until the dumped token has exactly the wanted size; an 'x' needs no escaping
// and adds one byte. With n = 1 the empty token takes 27 bytes, so a size of 100 gets 73 letters.
// The size must not be below that base, or the unsigned subtraction wraps round to a huge length.
json token_of_size(std::size_t bytes, int n) {
  json token{{"event_id", "e" + std::to_string(n)}, {"text", ""}};
  const auto base = token.dump().size();
  token["text"] = std::string(bytes - base, 'x');
  return token;
}

TEST(CutUploadBatches, CountsBytesAndAlwaysEndsWithAnEmptyBatch) {
  std::vector<json> small;
  for (int i = 0; i < 1201; ++i) small.push_back(json{{"event_id", "e" + std::to_string(i)}, {"text", "w"}});
  // These tokens are small, so the limit of 500 tokens cuts them: 500 + 500 + 201 = 1201. The
  // closing empty batch is there even when there are no tokens at all, as the next check shows.
  EXPECT_EQ(batch_sizes(cut_upload_batches(small)), (std::vector<std::size_t>{500, 500, 201, 0}));
  EXPECT_EQ(batch_sizes(cut_upload_batches({})), (std::vector<std::size_t>{0}));

  // 3 x 250,000 bytes fit exactly; one byte more starts a new batch.
  EXPECT_EQ(batch_sizes(cut_upload_batches({token_of_size(250'000, 1), token_of_size(250'000, 2), token_of_size(250'000, 3)})),
            (std::vector<std::size_t>{3, 0}));
  // Two tokens reach 500,000 bytes and the third would bring the batch to 750,001, so it opens the
  // second one.
  EXPECT_EQ(batch_sizes(cut_upload_batches({token_of_size(250'000, 1), token_of_size(250'000, 2), token_of_size(250'001, 3)})),
            (std::vector<std::size_t>{2, 1, 0}));
  // An oversized token goes alone, never after an empty batch.
  EXPECT_EQ(batch_sizes(cut_upload_batches({token_of_size(800'000, 1), token_of_size(100, 2)})), (std::vector<std::size_t>{1, 1, 0}));
  // With the small token first, its batch has to be closed before the oversized one is placed; the
  // sizes come out the same as in the reverse order.
  EXPECT_EQ(batch_sizes(cut_upload_batches({token_of_size(100, 1), token_of_size(800'000, 2)})), (std::vector<std::size_t>{1, 1, 0}));
}

TEST(BuildRecoveryRequest, StatesTheSnapshotWithSortedKeys) {
  // The comparison is on the dumped text, so it also fixes the key order and the spelling. A
  // journal without a clear revision sends an explicit null; the member is not left out.
  EXPECT_EQ(build_recovery_request(JournalSnapshot{std::nullopt, 61}, {}, false).dump(),
            R"({"duration_sec":61,"expected_content_cleared_at":null,"finish":false,"tokens":[]})");
  EXPECT_EQ(build_recovery_request(JournalSnapshot{"2025-01-01T00:00:00Z", 5}, {json{{"event_id", "e"}}}, true).dump(),
            R"({"duration_sec":5,"expected_content_cleared_at":"2025-01-01T00:00:00Z","finish":true,"tokens":[{"event_id":"e"}]})");
}

// The default times lie ten minutes apart, a span of 600 seconds. Without a duration the member is
// absent, not null.
json finished(std::optional<std::uint64_t> duration, const char* started = "2025-03-07T10:00:00Z", const char* ended = "2025-03-07T10:10:00Z") {
  json record{{"status", "finished"}, {"started_at", started}, {"ended_at", ended}};
  if (duration) record["duration_sec"] = *duration;
  return record;
}

TEST(MeetingDurationFromTimestamps, WholeSecondTimesOrMillisecondsWithTheExactFlag) {
  const auto record = finished(std::nullopt, "2025-03-07T10:00:00.9Z", "2025-03-07T10:00:02.1Z");
  // Without the flag each time loses its fraction first, so 2 - 0 = 2. With it the difference is
  // taken in milliseconds, 1,200, and then cut to 1 second.
  EXPECT_EQ(meeting_duration_from_timestamps(record, false), 2U);
  EXPECT_EQ(meeting_duration_from_timestamps(record, true), 1U);
  // An end before the start gives 0, since the unsigned result cannot hold a negative span. Times
  // that are missing or unreadable give no value instead, as the last two checks show.
  EXPECT_EQ(meeting_duration_from_timestamps(finished(std::nullopt, "2025-03-07T10:00:05Z", "2025-03-07T10:00:00Z"), false), 0U);
  EXPECT_EQ(meeting_duration_from_timestamps(finished(std::nullopt, "2025-03-07T13:00:00+03:00", "2025-03-07T10:01:00Z"), true), 60U);
  EXPECT_EQ(meeting_duration_from_timestamps(finished(std::nullopt, "yesterday"), true), std::nullopt);
  EXPECT_EQ(meeting_duration_from_timestamps(json{{"started_at", "2025-03-07T10:00:00Z"}}, true), std::nullopt);
}

TEST(CheckFinishedEndDate, DurationAndEndDateRules) {
  const auto end = parse_rfc3339("2025-03-07T10:10:00Z");
  struct Case {
    const char* name;
    json record;
    std::uint32_t expected;
    bool exact;
    std::optional<Rfc3339Instant> end;
    std::string error;  // empty: confirmed
  };
  // A stored duration passes when it reaches the expected one or, failing that, the span between
  // the record's own times. Stored 600 misses 700 but equals the span from 10:00:00 to 10:10:00,
  // so it passes; 599 reaches neither. From 00.9 to 02.1 the span is 2 by whole seconds and 1 by
  // milliseconds, so a stored 1 passes only with the exact flag. The end date is compared as an
  // instant, and only if one is given.
  const std::vector<Case> cases = {
      {"expected 0 needs only the status", finished(std::nullopt), 0, false, std::nullopt, ""},
      {"expected 0 of an active meeting", json{{"status", "active"}}, 0, false, std::nullopt, "meeting duration not confirmed"},
      {"stored duration reaches it", finished(600), 600, false, std::nullopt, ""},
      {"capped at 14,400", finished(14'400, "2025-03-07T00:00:00Z", "2025-03-07T00:01:00Z"), 20'000, false, std::nullopt, ""},
      {"span fallback", finished(600), 700, false, std::nullopt, ""},
      {"below the span", finished(599), 700, false, std::nullopt, "meeting duration not confirmed"},
      {"no stored duration", finished(std::nullopt), 10, false, std::nullopt, "meeting duration not confirmed"},
      {"negative stored duration", json{{"status", "finished"}, {"duration_sec", -5}}, 10, false, std::nullopt,
       "meeting duration not confirmed"},
      {"span by whole seconds", finished(2, "2025-03-07T10:00:00.9Z", "2025-03-07T10:00:02.1Z"), 5, false, std::nullopt, ""},
      {"span by milliseconds", finished(1, "2025-03-07T10:00:00.9Z", "2025-03-07T10:00:02.1Z"), 5, true, std::nullopt, ""},
      {"short of the whole-second span", finished(1, "2025-03-07T10:00:00.9Z", "2025-03-07T10:00:02.1Z"), 5, false, std::nullopt,
       "meeting duration not confirmed"},
      {"same end, other spelling", finished(600, "2025-03-07T10:00:00Z", "2025-03-07T13:10:00+03:00"), 600, false, end, ""},
      {"end changed", finished(600, "2025-03-07T10:00:00Z", "2025-03-07T10:10:01Z"), 600, false, end, "finished meeting end date changed"},
      {"end unavailable", json{{"status", "finished"}, {"duration_sec", 600}}, 600, false, end, "finished meeting end date unavailable"},
      {"end not RFC 3339", finished(600, "2025-03-07T10:00:00Z", "10:10"), 600, false, end, "finished meeting end date unavailable"},
  };
  for (const auto& c : cases) {
    const auto checked = check_finished_end_date(c.record, c.expected, c.exact, c.end);
    // Success becomes the empty string, so one comparison covers both confirmed and refused rows.
    EXPECT_EQ(checked ? std::string() : checked.error(), c.error) << c.name;
  }
}

TEST(CheckServerClearRevision, InStepRegressedOrReset) {
  const std::optional<std::string> journal = "2025-03-07T10:00:00Z";
  struct Case {
    json preflight;
    std::optional<std::string> journal;
    std::string outcome;
  };
  // Revisions compare as instants, so 13:00 at +03:00 is in step with 10:00 UTC. A null from the
  // server against a journal that has a revision is an error, while a different time, earlier or
  // later, is a reset. A missing member is not the same as null: it makes the revision
  // unavailable.
  const std::vector<Case> cases = {
      {json{{"content_cleared_at", nullptr}}, std::nullopt, "in step"},
      {json{{"content_cleared_at", "2025-03-07T13:00:00+03:00"}}, journal, "in step"},
      {json{{"content_cleared_at", nullptr}}, journal, "server clear revision regressed"},
      {json{{"content_cleared_at", "2025-03-07T10:00:01Z"}}, journal, "reset"},
      {json{{"content_cleared_at", "2025-03-07T09:59:59Z"}}, journal, "reset"},
      {json{{"content_cleared_at", "2025-03-07T10:00:00Z"}}, std::nullopt, "reset"},
      {json{{"status", "active"}}, std::nullopt, "server clear revision unavailable"},
      {json{{"content_cleared_at", 5}}, std::nullopt, "server clear revision unavailable"},
      {json::array(), std::nullopt, "server clear revision unavailable"},
  };
  for (const auto& c : cases) {
    const auto checked = check_server_clear_revision(c.preflight, c.journal);
    // The error has to be looked at first, because value() may be read only on success.
    const std::string outcome = !checked ? checked.error() : checked.value() == ClearRevisionCheck::InStep ? "in step" : "reset";
    EXPECT_EQ(outcome, c.outcome) << c.preflight.dump();
  }
}

TEST(ReadJsonAnswer, ReadsAnObjectAndRefusesTooDeepNesting) {
  net::HttpResponse shallow{.status = 200, .body = R"({"status":"active"})"};
  auto read = read_json_answer(shallow);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ((*read)["status"], "active");

  // The brackets balance, so this is well-formed JSON and the refusal comes from its depth alone.
  // It is reported with the same text as malformed input.
  net::HttpResponse deep{.status = 200, .body = std::string(100'000, '[') + std::string(100'000, ']')};
  auto refused = read_json_answer(deep);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "invalid JSON answer");
}

}  // namespace
}  // namespace briva::history

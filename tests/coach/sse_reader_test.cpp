// The answer stream's event cutting, from the bytes of each read to the
// events they complete.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coach/sse_reader.hpp"

namespace briva::coach {
namespace {

using Kind = SseEvent::Kind;
// Chunks carry text; the two constants below carry none, so comparing with them also checks that
// the data of a done or error event is dropped.
SseEvent chunk(std::string text) { return {Kind::Chunk, std::move(text)}; }
const SseEvent kDone{Kind::Done, {}};
const SseEvent kError{Kind::Error, {}};

// Feeds the reads in turn; the events of every read, in order.
std::vector<SseEvent> feed_all(const std::vector<std::string>& reads) {
  SseReader reader;
  std::vector<SseEvent> events;
  for (const auto& read : reads) {
    auto fed = reader.feed(read);
    EXPECT_FALSE(fed.invalid_utf8 || fed.overflow);
    events.insert(events.end(), fed.events.begin(), fed.events.end());
  }
  return events;
}

TEST(SseReader, LinesAndFieldsFollowTheRules) {
  struct Case {
    std::string stream;
    std::vector<SseEvent> events;
  };
  // One space after the colon is removed and further ones are kept. Data lines are joined with a
  // newline, and an event whose joined text is empty is dropped, though two empty lines still give
  // one newline. Field names are case-sensitive, event names are trimmed, and the last event line
  // wins. A lone carriage return does not end a line, so the two in a row do not split the event.
  const std::vector<Case> cases = {
      {"data:a\n\n", {chunk("a")}},
      {"data: a\n\n", {chunk("a")}},
      {"data:  a\n\n", {chunk(" a")}},
      {"data: one\ndata: two\n\n", {chunk("one\ntwo")}},
      {"data:\n\n", {}},
      {"event: message\n\n", {}},
      {"data: \ndata: \n\n", {chunk("\n")}},
      {"event:  done  \ndata: ignored\n\n", {kDone}},
      {"Event: done\ndata: x\n\n", {chunk("x")}},
      {"event: error\ndata: boom\n\n", {kError}},
      {"event: other\ndata: x\n\n", {}},
      {"event: done\nevent: message\ndata: x\n\n", {chunk("x")}},
      {": comment\nid: 7\nretry: 10\ndata\nDATA: y\ndata: x\n\n", {chunk("x")}},
      {"data: a\r\rdata: b\n\n", {chunk("a\r\rdata: b")}},
      {"data: a\n\r\ndata: b\n\n", {chunk("a\nb")}},
  };
  for (const auto& c : cases) EXPECT_EQ(feed_all({c.stream}), c.events) << c.stream;
}

TEST(SseReader, CrLfAndLfStreamsGiveEqualChunks) {
  const std::string lf = "data: first\ndata: line\n\nevent: done\ndata:\n\n";
  std::string crlf;
  // Rewrites each LF as CR LF, which keeps both streams the same in content.
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(feed_all({lf}), feed_all({crlf}));
  EXPECT_EQ(feed_all({crlf}), (std::vector<SseEvent>{chunk("first\nline"), kDone}));
  // The earlier of the two boundaries wins.
  EXPECT_EQ(feed_all({"data: a\n\ndata: b\r\n\r\n"}), (std::vector<SseEvent>{chunk("a"), chunk("b")}));
}

TEST(SseReader, AnEventSplitAnywhereIsForwardedOnceWhole) {
  // Mixes both boundary styles with two-byte letters, so the cuts fall inside a letter, a field
  // name and a boundary. A letter cut in half must wait for its second byte and not count as
  // invalid.
  const std::string stream = "data: \xd0\x9f\xd1\x80\xd0\xb8\r\n\r\ndata: x\n\n";  // "При"
  const std::vector<SseEvent> whole = {chunk("\xd0\x9f\xd1\x80\xd0\xb8"), chunk("x")};
  for (std::size_t cut = 0; cut <= stream.size(); ++cut)
    EXPECT_EQ(feed_all({stream.substr(0, cut), stream.substr(cut)}), whole) << "cut at " << cut;
  std::vector<std::string> bytes;
  for (char c : stream) bytes.emplace_back(1, c);
  EXPECT_EQ(feed_all(bytes), whole);
}

TEST(SseReader, ReadsReturnEveryEventTheyCloseAndKeepTheRest) {
  SseReader reader;
  // A done event does not stop the reader: the chunk after it in the same read is still returned,
  // and stopping is left to the caller.
  auto fed = reader.feed("data: a\n\nevent: done\n\ndata: b\n\ndata: unfinished");
  EXPECT_EQ(fed.events, (std::vector<SseEvent>{chunk("a"), kDone, chunk("b")}));
  EXPECT_EQ(reader.pending(), std::string("data: unfinished").size()) << "an event without its blank line stays unparsed";
}

TEST(SseReader, InvalidUtf8DiscardsTheWholeRead) {
  SseReader reader;
  auto fed = reader.feed("data: fine\n\ndata: \xff\n\ndata: later\n\n");
  EXPECT_TRUE(fed.invalid_utf8);
  EXPECT_TRUE(fed.events.empty()) << "the valid chunk before it in the same read is not sent";
  // A surrogate and an overlong form are not UTF-8 either.
  for (std::string bad : {"data: \xed\xa0\x80\n\n", "data: \xc0\xaf\n\n"}) EXPECT_TRUE(SseReader().feed(bad).invalid_utf8);
}

TEST(SseReader, AnUnfinishedEventPastTheCapOverflows) {
  SseReader reader(16);
  // The closed event does not count towards the cap. The 16 bytes left equal it and pass; the y
  // below makes 17 and overflows, which also empties the buffer.
  auto fed = reader.feed("data: a\n\n" + std::string(16, 'x'));
  EXPECT_FALSE(fed.overflow) << "exactly the cap is allowed";
  EXPECT_EQ(fed.events, std::vector<SseEvent>{chunk("a")});
  fed = reader.feed("y");
  EXPECT_TRUE(fed.overflow);
  EXPECT_EQ(reader.pending(), 0u);

  // A boundary that closes the large event in the same read is no overflow.
  SseReader closing(16);
  // 48 bytes against a cap of 16, yet nothing is left pending once the read has been cut into
  // events.
  fed = closing.feed("data: " + std::string(40, 'z') + "\n\n");
  EXPECT_FALSE(fed.overflow);
  EXPECT_EQ(fed.events, std::vector<SseEvent>{chunk(std::string(40, 'z'))});
}

TEST(SseReader, ABoundaryStraddlingReadsIsFound) {
  // The search resumes where the last read stopped, three bytes back.
  for (const std::string tail : {"\r", "\r\n", "\r\n\r", "\n"}) {
    SseReader reader;
    EXPECT_TRUE(reader.feed("data: a" + tail).events.empty());
    // Supplies what the tail still lacks of its boundary: after CR it is LF CR LF, after CR LF CR
    // a single LF. The first read must give no event and the second exactly one.
    const std::string rest = std::string(tail == "\n" ? "\n" : "\r\n\r\n").substr(tail == "\n" ? 0 : tail.size());
    EXPECT_EQ(reader.feed(rest).events, std::vector<SseEvent>{chunk("a")}) << "tail " << tail.size();
  }
}

}  // namespace
}  // namespace briva::coach

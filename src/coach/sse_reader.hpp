#pragma once
// Cuts the coach answer's server-sent-event stream into events. Pure: bytes
// in, events out, no I/O. Each feed cuts every event the buffer now closes;
// an event's text must be valid UTF-8 as a whole (a character may be split
// across reads). One unfinished event may hold at most `max_pending` bytes,
// so a peer that never ends an event cannot grow memory without bound.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace briva::coach {

struct SseEvent {
  enum class Kind { Chunk, Done, Error };
  Kind kind = Kind::Chunk;
  std::string text;  // Chunk only
  bool operator==(const SseEvent&) const = default;
};

struct SseFeed {
  std::vector<SseEvent> events;  // in stream order; none when invalid_utf8
  bool invalid_utf8 = false;     // an event's text was not UTF-8
  bool overflow = false;         // after `events`, the unfinished event passed the cap
};

inline constexpr std::size_t kMaxPendingEventBytes = 16 * 1024 * 1024;

class SseReader {
 public:
  explicit SseReader(std::size_t max_pending = kMaxPendingEventBytes) : max_pending_(max_pending) {}

  SseFeed feed(std::string_view bytes);
  // Bytes held that no boundary has closed yet.
  std::size_t pending() const { return buffer_.size(); }

 private:
  std::string buffer_;
  std::size_t scanned_ = 0;  // no boundary starts before scanned_ - 3
  std::size_t max_pending_;
};

// One event's text (without its boundary) as the event it names, or nothing.
std::vector<SseEvent> parse_sse_event(std::string_view text);

}  // namespace briva::coach

/*
 * Splits a growing byte buffer into events in two stages: feed finds the blank line that closes an
 * event, and parse_sse_event reads the fields of the text before it. The unclosed tail stays in
 * the buffer for the next call, so reads must arrive in stream order.
 */
#include "coach/sse_reader.hpp"

#include <algorithm>
#include <optional>

#include "base/utf8_text.hpp"

namespace briva::coach {

namespace {

constexpr std::string_view kLf = "\n\n";
constexpr std::string_view kCrLf = "\r\n\r\n";

struct Boundary {
  std::size_t at;
  std::size_t length;
};

// The earlier of the first "\n\n" and the first "\r\n\r\n" from `from`.
std::optional<Boundary> find_boundary(std::string_view buffer, std::size_t from) {
  const auto lf = buffer.find(kLf, from);
  const auto crlf = buffer.find(kCrLf, from);
  if (lf == std::string_view::npos && crlf == std::string_view::npos) return std::nullopt;
  // In "a\r\n\r\nb\n\n" the CRLF pair is at 1 and the LF pair at 6, so the cut is made at 1 and
  // skips four bytes.
  if (crlf != std::string_view::npos && (lf == std::string_view::npos || crlf < lf)) return Boundary{crlf, kCrLf.size()};
  return Boundary{lf, kLf.size()};
}

std::string_view trim_ascii_white(std::string_view text) {
  constexpr std::string_view kWhite = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(kWhite);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kWhite);
  return text.substr(first, last - first + 1);
}

}  // namespace

std::vector<SseEvent> parse_sse_event(std::string_view text) {
  std::string name = "message";
  std::vector<std::string_view> data;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    auto line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("event:")) {
      name = std::string(trim_ascii_white(line.substr(6)));
    } else if (line.starts_with("data:")) {
      auto value = line.substr(5);
      if (value.starts_with(' ')) value.remove_prefix(1);
      data.push_back(value);
    }
    // Text without a final newline had `end` set to its size, so `start` becomes size + 1 and the
    // loop ends.
    start = end + 1;
  }
  if (name == "done") return {SseEvent{SseEvent::Kind::Done, {}}};
  if (name == "error") return {SseEvent{SseEvent::Kind::Error, {}}};
  // An event with another name, or one without a data line, such as a comment sent to keep the
  // connection open, yields nothing.
  if (name != "message" || data.empty()) return {};
  std::string joined;
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += data[i];
  }
  if (joined.empty()) return {};
  return {SseEvent{SseEvent::Kind::Chunk, std::move(joined)}};
}

SseFeed SseReader::feed(std::string_view bytes) {
  SseFeed result;
  buffer_.append(bytes);
  std::size_t consumed = 0;
  // Search on from where the last feed stopped: a boundary may straddle
  // the old end by at most three bytes.
  std::size_t from = scanned_ > 3 ? scanned_ - 3 : 0;
  const std::string_view view(buffer_);
  while (auto boundary = find_boundary(view, std::max(from, consumed))) {
    const auto text = view.substr(consumed, boundary->at - consumed);
    if (!is_valid_utf8(text)) {
      buffer_.clear();
      scanned_ = 0;
      // A fresh result goes back, so events already cut from this read are dropped too.
      return SseFeed{{}, true, false};
    }
    for (auto& event : parse_sse_event(text)) result.events.push_back(std::move(event));
    consumed = boundary->at + boundary->length;
    from = consumed;
  }
  // Erasing once after the loop keeps `view` valid while events are cut, and leaves just the open
  // tail for the cap check below.
  buffer_.erase(0, consumed);
  scanned_ = buffer_.size();
  if (buffer_.size() > max_pending_) {
    // The events this read closed still count; the stream is lost after them.
    buffer_.clear();
    scanned_ = 0;
    result.overflow = true;
  }
  return result;
}

}  // namespace briva::coach

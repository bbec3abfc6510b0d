// Feeds arbitrary bytes to the answer stream's event reader, split into
// reads anywhere. The first byte chooses the cap on an unfinished event
// (small when odd, so overflows happen) and the second seeds the split
// points. Unless a read reports a fault, the events of the split stream
// must equal those of the same stream in one read.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "coach/sse_reader.hpp"

namespace {

using briva::coach::SseEvent;
using briva::coach::SseReader;

struct Outcome {
  std::vector<SseEvent> events;
  bool fault = false;
};

Outcome read_in_pieces(std::string_view stream, std::size_t cap, std::uint32_t seed) {
  SseReader reader(cap);
  Outcome outcome;
  std::size_t at = 0;
  while (at < stream.size() && !outcome.fault) {
    seed = seed * 1664525u + 1013904223u;
    const std::size_t length = 1 + (seed >> 24) % 17;
    auto fed = reader.feed(stream.substr(at, length));
    at += length;
    outcome.events.insert(outcome.events.end(), fed.events.begin(), fed.events.end());
    outcome.fault = fed.invalid_utf8 || fed.overflow;
    if (reader.pending() > cap) __builtin_trap();  // the cap holds after every read
  }
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t cap = (data[0] & 1) != 0 ? 32 : briva::coach::kMaxPendingEventBytes;
  const std::string_view stream(reinterpret_cast<const char*>(data + 2), size - 2);

  SseReader whole_reader(cap);
  auto whole = whole_reader.feed(stream);
  auto pieces = read_in_pieces(stream, cap, data[1]);
  if (!whole.invalid_utf8 && !whole.overflow && !pieces.fault && whole.events != pieces.events) __builtin_trap();
  return 0;
}

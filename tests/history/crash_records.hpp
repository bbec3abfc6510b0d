#pragma once
// The records the crash test's writer appends: record n is a frame of one
// confirmed token "e<n>" and a draft, on stream A or B by parity. Every
// third draft is large, so that a kill can land inside the write of a
// frame and leave part of it behind.
#include <cstdint>
#include <string>

#include "journal_test_support.hpp"

namespace briva::testing {

inline std::string crash_event_id(std::uint64_t n) {
  std::string digits = std::to_string(n);
  return "e" + std::string(digits.size() < 8 ? 8 - digits.size() : 0, '0') + digits;
}

inline std::string crash_stream(std::uint64_t n) { return n % 2 == 0 ? kStreamA : kStreamB; }

inline std::string crash_draft_text(std::uint64_t n) {
  const std::string text = "draft after " + std::to_string(n);
  return n % 3 == 0 ? text + std::string(200'000, '~') : text;
}

inline json crash_record(std::uint64_t n) {
  const std::string stream = crash_stream(n);
  return frame(stream, n % 2 == 0 ? "M" : "K",
               json::array({token(crash_event_id(n), "word " + std::to_string(n), n * 100, stream + ":" + std::to_string(n)),
                            token("", crash_draft_text(n))}));
}

}  // namespace briva::testing

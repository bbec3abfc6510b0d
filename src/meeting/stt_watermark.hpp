#pragma once
// The watermark before a coach request: each running channel pipeline gets
// a help barrier, flushes what it holds into its frame queue and puts a
// watermark behind it; the channel's session acknowledges the watermark
// once the relay has processed everything sent before it. The command waits
// briefly (50 ms, or 150 ms and up to 500 ms while someone speaks) and says
// whether every acknowledgement came. It never fails and changes no state.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "meeting/task_clock.hpp"
#include "platform/shell/async.hpp"
#include "records/app_state.hpp"

namespace briva::meeting {

inline constexpr std::chrono::milliseconds kSpeechReplyWait{50};
inline constexpr std::chrono::milliseconds kQuietAckWait{50};
inline constexpr std::chrono::milliseconds kSpeechAckWait{150};
inline constexpr std::chrono::milliseconds kLongestAckWait{500};

struct WatermarkReport {
  bool all_acked = false;
  std::size_t channel_count = 0;
  bool speech_active = false;
  std::uint64_t soft_ms = 0;
  std::uint64_t elapsed_ms = 0;
};

// Logs "stt_phase help_watermark" with the report's fields.
shell::Task<WatermarkReport> wait_for_stt_watermark(std::shared_ptr<records::AppState> state, TaskClock clock);

}  // namespace briva::meeting

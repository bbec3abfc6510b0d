#pragma once
// The bounded audio buffers of a channel: the startup buffer that holds the
// audio arriving before the meeting is bound, the session's reconnect
// buffer (`pending_audio`) that follows a stream across reconnects, and the
// record of the frames sent before the session's first tokens.
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "audio/stt_audio_item.hpp"
#include "base/result.hpp"

namespace briva::transcription {

// 45 s of 16 kHz 16-bit mono audio, and at most 1,024 items of any kind.
inline constexpr std::uint64_t kAudioBufferBytes = 1'440'000;
inline constexpr std::size_t kAudioBufferItems = 1'024;

inline constexpr std::string_view kReconnectBufferFull = "STT reconnect buffer reached 45 seconds without a persistence ACK";
inline constexpr std::string_view kFinalReconnectFailed =
    "final STT reconnect failed after capture stopped without a persistence ACK";
inline constexpr std::string_view kStartupBufferFull = "STT startup buffer reached 45 seconds before meeting bind";

// A queue of items with the running (saturating) sum of their PCM bytes.
struct AudioBuffer {
  std::deque<audio::SttAudioItem> items;
  std::uint64_t bytes = 0;

  bool empty() const { return items.empty(); }
  std::size_t size() const { return items.size(); }
};

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);
std::uint64_t item_bytes(const audio::SttAudioItem& item);

// Appends the item, or refuses it (and releases it): a frame above the byte
// limit, a byte sum that would pass it, or a buffer already holding 1,024
// items. The limits are checked before the item is stored.
bool push_pending(AudioBuffer& buffer, audio::SttAudioItem item);

// Moves every item of `pending`, front first, into a new buffer whose byte
// sum starts at `precharge` (the replay that goes out first), so what
// arrives during the wait counts against the same cap. A refusal
// releases everything moved so far and gives the reconnect-buffer text.
Result<AudioBuffer> take_pending(AudioBuffer& pending, std::uint64_t precharge);

// The side buffer's items, in order, at the back of `pending` (its
// pre-charge is not carried over).
void append_pending(AudioBuffer& pending, AudioBuffer side);

// One item at the front; used to replay what was held before a stream.
void push_front(AudioBuffer& pending, audio::SttAudioItem item);

// The next item from the front, if any.
std::optional<audio::SttAudioItem> pop_front(AudioBuffer& pending);

// The frames sent while no tokens have arrived in the session.
struct StartupRecord {
  std::deque<audio::PcmFrame> frames;
  std::uint64_t bytes = 0;
  bool overflowed = false;

  void clear() {
    frames.clear();
    bytes = 0;
  }
  // Records a sent frame, releasing the oldest while the record would pass
  // the byte limit; a frame above the limit alone is not recorded.
  void record(const audio::PcmFrame& frame);
};

std::vector<audio::PcmFrame> copy_startup_record(const StartupRecord& record);

// The frames, in order, ahead of everything already in `pending`; returns
// the sum of their bytes.
std::uint64_t replay_to_front(AudioBuffer& pending, std::vector<audio::PcmFrame> frames);

// Sum of the frames' PCM bytes.
std::uint64_t frames_bytes(const std::vector<audio::PcmFrame>& frames);

}  // namespace briva::transcription

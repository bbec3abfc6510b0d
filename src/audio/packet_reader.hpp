#pragma once
// Reading one packet from a polled capture stream: the frame query, the
// buffer read with its flags, conversion, dating and overlap trimming. Both
// endpoint threads (microphone and loopback) share it; their log texts
// differ only by the stream's label and the names of the two failures.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/capture_clock.hpp"
#include "audio/capture_timeline.hpp"
#include "audio/captured_packet.hpp"
#include "platform/audio_devices.hpp"

namespace briva::audio {

struct PacketReaderTexts {
  std::string target;              // log target
  std::string label;               // "native mic", "loopback"
  std::string frame_query_failed;  // WARN when the frame query fails
  std::string read_failed;         // WARN when the buffer read fails
};

PacketReaderTexts native_mic_reader_texts();
PacketReaderTexts loopback_reader_texts();

class PacketReader {
 public:
  enum class Outcome { NoPacket, Packet, Broken };
  struct Read {
    Outcome outcome = Outcome::NoPacket;
    std::optional<CapturedPacket> packet;
  };
  // Sees the converted samples before trimming.
  using SampleObserver = std::function<void(std::span<const float>)>;

  PacketReader(platform::CaptureClient& client, const platform::StreamFormatRequest& format, PacketReaderTexts texts);

  // Frames waiting; nullopt after logging the frame-query failure.
  std::optional<std::uint32_t> frames_waiting();
  // Reads the waiting packet, dates and trims it. Broken: the read failed or
  // its size was invalid (logged); the caller gives `lost`.
  Read read(std::uint32_t frames_waiting, CaptureTimeline& timeline, const CaptureClock& clock, Instant now,
            const SampleObserver& observer = {});

 private:
  platform::CaptureClient& client_;
  platform::SampleKind kind_;
  std::uint16_t bits_;
  std::uint32_t frame_size_;
  PacketReaderTexts texts_;
  std::vector<std::byte> buffer_;
  bool first_read_done_ = false;
};

// Reserved read buffer, in frames.
inline constexpr std::size_t kReadBufferFrames = 8192;

}  // namespace briva::audio

/*
 * Reads device buffers and turns them into float packets placed on the capture timeline. The
 * caller asks frames_waiting() first and passes the count to read(), which copies the bytes out,
 * releases the device buffer, and only then judges flags, converts and trims. Broken tells the
 * caller that the stream cannot go on, while NoPacket means there was nothing to deliver this
 * time. The byte buffer is reused between reads.
 */
#include "audio/packet_reader.hpp"

#include <algorithm>
#include <cstring>

#include "audio/sample_conversion.hpp"
#include "logging/log.hpp"

namespace briva::audio {

PacketReaderTexts native_mic_reader_texts() {
  return {"briva_assistant_lib::audio::capture::windows_capture", "native mic", "native mic frame query failed",
          "native mic read failed"};
}

PacketReaderTexts loopback_reader_texts() {
  return {"briva_assistant_lib::audio::loopback::imp", "loopback", "loopback frame query failed", "loopback buffer read failed"};
}

PacketReader::PacketReader(platform::CaptureClient& client, const platform::StreamFormatRequest& format, PacketReaderTexts texts)
    : client_(client), kind_(format.kind), bits_(format.bits), frame_size_(frame_size_of(format)), texts_(std::move(texts)) {
  // A starting size only: read() enlarges the buffer when more is announced, and it does not
  // shrink again.
  buffer_.resize(static_cast<std::size_t>(frame_size_) * kReadBufferFrames);
}

std::optional<std::uint32_t> PacketReader::frames_waiting() {
  auto frames = client_.next_packet_frames();
  if (!frames) {
    log::warn(texts_.target, texts_.frame_query_failed, {{"error", log::ErrorText{frames.error()}}});
    return std::nullopt;
  }
  return *frames;
}

PacketReader::Read PacketReader::read(std::uint32_t frames_waiting, CaptureTimeline& timeline, const CaptureClock& clock,
                                      Instant now, const SampleObserver& observer) {
  // Widened before multiplying so that the product is not cut to 32 bits. For example, 480 frames
  // of 8 bytes need 3,840 bytes.
  const std::size_t wanted = static_cast<std::size_t>(frames_waiting) * frame_size_;
  if (buffer_.size() < wanted) buffer_.resize(wanted);

  auto buffer = client_.get_buffer();
  if (!buffer) {
    log::warn(texts_.target, texts_.read_failed, {{"error", log::ErrorText{buffer.error()}}});
    return {Outcome::Broken, std::nullopt};
  }
  const std::uint32_t frames = buffer->frames;
  // The device may return more frames than were announced. The limit is the whole buffer, so a
  // larger count that still fits is accepted.
  if (static_cast<std::size_t>(frames) * frame_size_ > buffer_.size()) {
    (void)client_.release_buffer(frames);
    log::warn(texts_.target, texts_.read_failed,
              {{"error", log::ErrorText{"buffer of " + std::to_string(frames) + " frames exceeds the read buffer"}}});
    return {Outcome::Broken, std::nullopt};
  }
  const std::size_t bytes = static_cast<std::size_t>(frames) * frame_size_;
  const auto flags = buffer->flags;
  // Silent buffers are exempt, since their content is ignored. Otherwise 480 frames of 8 bytes
  // with only 3,000 bytes present count as short.
  const bool data_short = !flags.silent && buffer->data.size() < bytes;
  // Has to happen before release_buffer, after which the device may reuse the memory.
  if (frames > 0 && !data_short) std::memcpy(buffer_.data(), buffer->data.data(), std::min(bytes, buffer->data.size()));
  const std::uint64_t position = buffer->device_position;
  const std::uint64_t device_time = buffer->device_time_100ns;
  // Comes ahead of the remaining checks, so each buffer obtained is released exactly once on every
  // path.
  Status released = client_.release_buffer(frames);
  if (!released) {
    log::warn(texts_.target, texts_.read_failed, {{"error", log::ErrorText{released.error()}}});
    return {Outcome::Broken, std::nullopt};
  }

  // A discontinuity on the first packet is logged as information, on later ones as a warning.
  const bool first = !first_read_done_;
  first_read_done_ = true;
  if (flags.discontinuity) {
    if (first) {
      log::info(texts_.target, texts_.label + " reported a discontinuity on its first packet");
    } else {
      log::warn(texts_.target, texts_.label + " reported an audio discontinuity; continuing");
    }
  }
  if (flags.timestamp_error) log::warn(texts_.target, texts_.label + " reported an unreliable audio timestamp");

  // The device said it holds more than it handed over.
  if (data_short) {
    log::warn(texts_.target, texts_.label + " returned an invalid packet size",
              {{"frames_read", static_cast<std::uint64_t>(frames)}, {"frame_size", static_cast<std::uint64_t>(frame_size_)}});
    return {Outcome::Broken, std::nullopt};
  }
  // Overwrites whatever was copied, so that a silent buffer gives true zeros.
  if (flags.silent) std::fill_n(buffer_.begin(), bytes, std::byte{0});
  if (bytes == 0) return {Outcome::NoPacket, std::nullopt};

  std::vector<float> samples = wasapi_bytes_to_f32(std::span<const std::byte>(buffer_.data(), bytes), kind_, bits_);
  // Runs before trimming, so the observer also sees samples that the overlap check then drops.
  if (observer) observer(samples);
  // With an unreliable timestamp no time is passed on, and the trimming has only the device
  // position and now to go by.
  const std::optional<Instant> qpc_time = flags.timestamp_error ? std::nullopt : clock.instant_at(device_time);
  auto packet = trim_capture_overlap(timeline, std::move(samples), position, qpc_time, flags.discontinuity, now);
  if (!packet) return {Outcome::NoPacket, std::nullopt};
  return {Outcome::Packet, std::move(packet)};
}

}  // namespace briva::audio

/*
 * Implements the lock-free mute word, the JSON forms of capture status and resume context, the
 * creation of the shared handles and the log session id. Absent optional values are written as
 * null, so their keys stay in the JSON.
 */
#include "records/app_state.hpp"

#include "platform/services.hpp"
#include "platform/shell/app.hpp"

#include <fmt/format.h>

namespace briva::records {

bool MuteSwitch::set(bool muted) {
  std::uint64_t old = word_.load();
  for (;;) {
    if (((old & 1U) != 0) == muted) return false;
    // Adding 2 raises the change count by one and bit 0 takes the new value: muting turns 0 into
    // 3, unmuting turns 3 into 4.
    const std::uint64_t next = (old & ~std::uint64_t{1}) + 2 + (muted ? 1 : 0);
    // A failed exchange reloads `old`, so the next round checks again whether another thread has
    // already set the value.
    if (word_.compare_exchange_weak(old, next)) break;
  }
  notifier_.notify_one();
  return true;
}

void to_json(nlohmann::ordered_json& j, const CaptureStatus& s) {
  j = nlohmann::ordered_json{{"running", s.running},
                             {"mic_ok", s.mic_ok},
                             {"loopback_ok", s.loopback_ok},
                             {"error", s.error ? nlohmann::ordered_json(*s.error) : nlohmann::ordered_json(nullptr)},
                             {"issue_code", s.issue_code ? nlohmann::ordered_json(*s.issue_code) : nlohmann::ordered_json(nullptr)}};
}

void emit_capture_status(shell::App& app, const CaptureStatus& status) {
  nlohmann::ordered_json payload;
  to_json(payload, status);
  app.emit("capture-status", payload);
}

void to_json(nlohmann::ordered_json& j, const ResumeCtx& r) {
  j = nlohmann::ordered_json{{"elapsedSec", r.elapsed_sec},
       {"capSeconds", r.cap_seconds},
       {"meetingId", r.meeting_id ? nlohmann::ordered_json(*r.meeting_id) : nlohmann::ordered_json(nullptr)}};
}

// Created here so that users of the state can copy these pointers without a null check at startup.
AppState::AppState() {
  inner_.bind_notifier = std::make_shared<Notifier>();
  inner_.channel_activity.capture_ready = std::make_shared<std::atomic<ChannelMask>>(0);
  inner_.channel_activity.stt_ready = std::make_shared<std::atomic<ChannelMask>>(0);
  inner_.mic_mute = std::make_shared<MuteSwitch>();
  inner_.loopback_mute = std::make_shared<MuteSwitch>();
}

std::string make_log_session_id(std::int64_t unix_seconds, std::uint32_t pid) {
  // A negative time counts as 0. Time 1700000000 with pid 4242 gives "1700000000-00001092".
  return fmt::format("{}-{:08x}", unix_seconds < 0 ? 0 : unix_seconds, pid);
}

std::string log_session_id() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return make_log_session_id(seconds, platform::current_process_id());
}

}  // namespace briva::records

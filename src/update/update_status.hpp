#pragma once
// The payload of "update-status" and how it is sent to the pages.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell/app.hpp"
#include "update/update_gate.hpp"

namespace briva::update {

inline constexpr std::string_view kUpdateStatusEvent = "update-status";

// Seven keys, always present and in this order; absent values are null.
struct UpdateStatus {
  std::string stage;    // "checking", "up_to_date", "available", "downloading", "installing", "installed", "error", "cancelled"
  std::string current;  // the running version
  std::optional<std::string> latest;
  std::optional<std::uint64_t> bytes_downloaded;
  std::optional<std::uint64_t> total_bytes;
  std::optional<std::string> error;
  std::uint64_t elapsed_ms = 0;
};
void to_json(shell::Json& j, const UpdateStatus& s);

// A status with only the stage, the running version and the milliseconds
// since `started` set.
UpdateStatus make_update_status(std::string stage, std::string current, std::chrono::steady_clock::time_point started);

// Sends to every window; a failure is dropped.
void emit_update_status(shell::App& app, const UpdateStatus& status);
// Sends only while the run's cancel hook is still registered (under the
// gate lock): a cancelled run says nothing more.
void emit_update_status_if_current(UpdateGate& gate, shell::App& app, const UpdateStatus& status);

}  // namespace briva::update

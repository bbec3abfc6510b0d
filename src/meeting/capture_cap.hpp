#pragma once
// The length limit of one capture: the cap a start asks for, and the task
// that stops the capture with "duration_limit" once the cap has passed,
// unless the capture's cap_cancel fires (or is dropped) first.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "base/oneshot.hpp"
#include "platform/shell/app.hpp"
#include "platform/shell/async.hpp"
#include "records/app_state.hpp"

namespace briva::meeting {

inline constexpr std::uint64_t kDefaultCapSeconds = 10'800;
inline constexpr std::uint64_t kMaxCapSeconds = 14'400;

// Absent: the default; 0 counts as 1 s; at most the maximum.
std::uint64_t capture_cap_seconds(std::optional<std::uint64_t> requested);

// The cap's clock; tests pass one they drive. Must end early on cancellation.
using CapSleep = std::function<shell::Task<void>(std::chrono::steady_clock::duration)>;
CapSleep runtime_cap_sleep();

// Waits for the cap or the cancel; on the cap, logs and marks the capture
// stopped with the cap's text.
shell::Task<void> capture_duration_cap_task(std::shared_ptr<shell::App> app, std::shared_ptr<records::AppState> state,
                                            std::uint64_t cap_seconds, std::shared_ptr<OneShotReceiver<bool>> cancel,
                                            CapSleep sleep);

}  // namespace briva::meeting

#pragma once
// The gate between update runs, installs, meeting captures and shutdown.
//
// One mutex over five fields, held only for short checks. Lock order: the
// gate's lock is taken before the AppState lock and before the registry lock
// of the open recovery journals, never after them.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/shell/async.hpp"

namespace briva::update {

struct UpdateGate {
  std::mutex mutex;
  // Registered by the update run in progress; running it cancels that run.
  // Whoever runs or drops it takes it out first, so it is disposed of once.
  std::function<void()> cancel_hook;
  std::uint32_t capture_guards = 0;
  bool update_running = false;
  bool installing = false;
  bool shutting_down = false;  // never cleared
};

// What a meeting capture answers when the gate refuses its guard.
inline constexpr std::string_view kUpdateInstallingRefusal = "Установка обновления уже выполняется";

enum class UpdateGateGuardKind { UpdateRun, Capture, Install };

// Holds what its kind took from the gate; releasing it (or dropping it)
// gives that back: an update run clears `update_running` and drops the
// cancel hook unrun, a capture guard lowers `capture_guards`, an install
// guard clears `installing`.
class UpdateGateGuard {
 public:
  UpdateGateGuard(std::shared_ptr<UpdateGate> gate, UpdateGateGuardKind kind) : gate_(std::move(gate)), kind_(kind) {}
  UpdateGateGuard(UpdateGateGuard&& other) noexcept : gate_(std::move(other.gate_)), kind_(other.kind_) {}
  UpdateGateGuard& operator=(UpdateGateGuard&& other) noexcept;
  UpdateGateGuard(const UpdateGateGuard&) = delete;
  UpdateGateGuard& operator=(const UpdateGateGuard&) = delete;
  ~UpdateGateGuard() { release(); }

  void release();
  UpdateGateGuardKind kind() const { return kind_; }

 private:
  std::shared_ptr<UpdateGate> gate_;
  UpdateGateGuardKind kind_;
};

// The one-shot cancellation of an update run: the gate's cancel hook fires
// it (from any thread, never blocking); the run awaits it.
class UpdateCancelSignal {
 public:
  UpdateCancelSignal();
  void fire();
  bool fired() const;
  // Completes once fired (at once when it already was).
  shell::Task<void> wait();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct UpdateRunTicket {
  UpdateGateGuard guard;
  std::shared_ptr<UpdateCancelSignal> cancel;
};

// Refused while a run or an install is in progress, shutdown has begun, a
// capture guard is held, or update_install_allowed says no (asked with the
// gate locked). Otherwise marks the run and registers its cancel hook.
std::optional<UpdateRunTicket> try_begin_update_run(const std::shared_ptr<UpdateGate>& gate, shell::App& app);

// Refused while installing or shutting down. Otherwise counts the guard and
// cancels a running update check or download.
std::optional<UpdateGateGuard> try_acquire_capture_guard(const std::shared_ptr<UpdateGate>& gate);

// Refused while installing or shutting down, while a capture guard is held,
// when the running update was cancelled, or when update_install_allowed
// says no.
std::optional<UpdateGateGuard> try_begin_install(const std::shared_ptr<UpdateGate>& gate, shell::App& app);

// The gate's part of shutting down: refused (false, nothing changed) while
// shutting down already, installing or holding capture guards, or when
// `idle` (called with the gate locked, so it may take the AppState and
// journal locks) says the program is busy. Otherwise sets `shutting_down`
// for good and cancels a running update.
bool try_begin_shutdown(UpdateGate& gate, const std::function<bool()>& idle);

// No meeting is active or settling and local persistence is idle.
bool update_install_allowed(shell::App& app);

// True when no open recovery journal is busy: none is flagged for reopening
// after a failed write or holds records not yet on disk. Takes the journal
// registry's lock only to copy the list, then each journal's lock in turn.
bool recovery_sessions_idle(shell::App& app);

}  // namespace briva::update

/*
 * Decides under one mutex whether an update run, an install, a meeting capture or a shutdown may
 * start, and undoes the first three when their guards go. The cancel hook doubles as state: a run
 * marked as running without a hook has been cancelled. Captures and shutdown take the hook and
 * call it, which fires a signal that the run awaits or polls. Application state is checked with
 * the gate locked, so the answer and the claim are one step.
 */
#include "update/update_gate.hpp"

#include <boost/asio/experimental/concurrent_channel.hpp>

#include "history/recovery_registry.hpp"
#include "records/app_state.hpp"

namespace briva::update {

namespace {

// Takes the hook out of the gate (locked by the caller) so that only one
// party ever disposes of it.
std::function<void()> take_cancel_hook(UpdateGate& gate) {
  std::function<void()> hook;
  // Swapping with an empty function leaves the gate's hook empty for certain; a moved-from
  // std::function gives no such promise.
  hook.swap(gate.cancel_hook);
  return hook;
}

}  // namespace

UpdateGateGuard& UpdateGateGuard::operator=(UpdateGateGuard&& other) noexcept {
  if (this != &other) {
    // What this guard holds is given back first, or its flag or count would stay set once gate_ is
    // overwritten.
    release();
    gate_ = std::move(other.gate_);
    kind_ = other.kind_;
  }
  return *this;
}

void UpdateGateGuard::release() {
  // A null gate_ means moved from or already released, so a second call does nothing.
  if (!gate_) return;
  // Lives outside the locked block, so the hook and what it captured are destroyed after the mutex
  // is unlocked.
  std::function<void()> dropped;
  {
    std::lock_guard lock(gate_->mutex);
    switch (kind_) {
      case UpdateGateGuardKind::UpdateRun:
        gate_->update_running = false;
        dropped = take_cancel_hook(*gate_);
        break;
      case UpdateGateGuardKind::Capture:
        if (gate_->capture_guards > 0) --gate_->capture_guards;
        break;
      case UpdateGateGuardKind::Install:
        gate_->installing = false;
        break;
    }
  }
  // Done after unlocking: this may be the last owner, and a mutex must not be destroyed while
  // locked.
  gate_.reset();
}

// ---- cancellation signal

using CancelChannel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

struct UpdateCancelSignal::State {
  mutable std::mutex mutex;
  bool fired = false;
  std::shared_ptr<CancelChannel> channel;  // made by the first waiter
};

UpdateCancelSignal::UpdateCancelSignal() : state_(std::make_shared<State>()) {}

void UpdateCancelSignal::fire() {
  std::lock_guard lock(state_->mutex);
  if (state_->fired) return;
  state_->fired = true;
  // The channel buffers one message, so a fire that comes before the receive has started is not
  // lost. Without a channel, the flag makes a later wait() return at once.
  if (state_->channel) (void)state_->channel->try_send(boost::system::error_code{});
}

bool UpdateCancelSignal::fired() const {
  std::lock_guard lock(state_->mutex);
  return state_->fired;
}

shell::Task<void> UpdateCancelSignal::wait() {
  auto state = state_;
  auto executor = co_await boost::asio::this_coro::executor;
  std::shared_ptr<CancelChannel> channel;
  {
    std::lock_guard lock(state->mutex);
    if (!state->fired) {
      // Made under the lock that fire() takes: either fire() finds this channel or the check above
      // finds the flag, so no cancellation falls between the two.
      if (!state->channel) state->channel = std::make_shared<CancelChannel>(executor, 1);
      channel = state->channel;
    }
  }
  // Awaited after unlocking, since a suspended coroutine would keep the mutex held.
  if (channel) co_await channel->async_receive(boost::asio::use_awaitable);
}

// ---- gate operations

std::optional<UpdateRunTicket> try_begin_update_run(const std::shared_ptr<UpdateGate>& gate, shell::App& app) {
  std::function<void()> dropped;  // an old hook goes after the lock is released
  std::lock_guard lock(gate->mutex);
  if (gate->update_running || gate->shutting_down || gate->installing || gate->capture_guards != 0) return std::nullopt;
  if (!update_install_allowed(app)) return std::nullopt;
  gate->update_running = true;
  auto cancel = std::make_shared<UpdateCancelSignal>();
  dropped = take_cancel_hook(*gate);
  gate->cancel_hook = [cancel] { cancel->fire(); };
  // The moved-from temporary ticket dies while the mutex is still locked; its guard has a null
  // gate_, so release() returns before it would lock again.
  return UpdateRunTicket{UpdateGateGuard(gate, UpdateGateGuardKind::UpdateRun), std::move(cancel)};
}

std::optional<UpdateGateGuard> try_acquire_capture_guard(const std::shared_ptr<UpdateGate>& gate) {
  std::lock_guard lock(gate->mutex);
  if (gate->installing || gate->shutting_down) return std::nullopt;
  ++gate->capture_guards;
  // The hook only fires a signal; it never blocks, so it may run locked.
  if (auto hook = take_cancel_hook(*gate)) hook();
  return UpdateGateGuard(gate, UpdateGateGuardKind::Capture);
}

std::optional<UpdateGateGuard> try_begin_install(const std::shared_ptr<UpdateGate>& gate, shell::App& app) {
  std::lock_guard lock(gate->mutex);
  if (gate->installing || gate->shutting_down || gate->capture_guards != 0) return std::nullopt;
  // A capture may have come and gone since the run began. Its count is back to 0, but the hook it
  // took is still missing and keeps the cancelled run from installing.
  if (gate->update_running && !gate->cancel_hook) return std::nullopt;  // the run was cancelled
  if (!update_install_allowed(app)) return std::nullopt;
  gate->installing = true;
  return UpdateGateGuard(gate, UpdateGateGuardKind::Install);
}

bool try_begin_shutdown(UpdateGate& gate, const std::function<bool()>& idle) {
  std::lock_guard lock(gate.mutex);
  if (gate.shutting_down || gate.installing || gate.capture_guards != 0) return false;
  // An empty `idle` counts as idle.
  if (idle && !idle()) return false;
  gate.shutting_down = true;
  if (auto hook = take_cancel_hook(gate)) hook();
  return true;
}

bool update_install_allowed(shell::App& app) {
  // Asked before AppState is locked, so the journal locks are not taken while that lock is held.
  const bool recovery_idle = recovery_sessions_idle(app);
  auto state = app.try_state<records::AppState>();
  // A missing AppState forbids the install, whereas a missing recovery registry counts as idle.
  if (!state) return false;
  auto inner = state->lock();
  if (inner->capture_status.running || inner->current_meeting_id || inner->pending_start || inner->capture_busy ||
      !inner->outcome_receivers.empty() || inner->finish_in_progress)
    return false;
  // The last capture's transcript is not confirmed persisted and its
  // meeting's finish is not yet durable.
  if (inner->persistence_failed && !inner->finish_accepted) return false;
  return recovery_idle;
}

bool recovery_sessions_idle(shell::App& app) {
  // No registry yet: no journal was ever opened.
  auto registry = app.try_state<history::RecoveryRegistry>();
  if (!registry) return true;
  for (const auto& journal : registry->open_journals())
    if (!journal->lock()->durable()) return false;
  return true;
}

}  // namespace briva::update

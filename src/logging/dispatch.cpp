/*
 * Holds the process-wide dispatcher and sends events through it. install_default publishes one
 * Dispatcher through an atomic pointer, and the free functions load that pointer on each call, so
 * events logged before installation are dropped. An event must pass the main filter first; the
 * console may then narrow it further, while the layers get everything the main filter let through.
 */
#include <atomic>
#include <cstdio>

#include "base/env.hpp"
#include "logging/log.hpp"

namespace briva::log {

namespace {

// Set once and never cleared: any thread may log until the process ends.
std::atomic<Dispatcher*> installed{nullptr};

// The acquire load pairs with the exchange in install_default, so a thread that sees the pointer
// also sees the fully built Dispatcher.
Dispatcher* current() { return installed.load(std::memory_order_acquire); }

}  // namespace

Stack stack_from_env() {
  Stack stack;
  stack.filter = filter_from_env();
  // The narrower console filter applies only when the variable is absent. Once it is given, its
  // directives alone decide what the console shows.
  if (!env::get(kFilterEnvVar)) stack.console_filter = Filter::parse(kDefaultConsoleFilter);
  stack.colour = colour_from_env();
  return stack;
}

Dispatcher::Dispatcher(Stack stack) : stack_(std::move(stack)) {}

void Dispatcher::dispatch(const Event& event) {
  if (!enabled(event.level, event.target)) return;
  // A line the console filter rejects still reaches the layers below.
  if (stack_.console && (!stack_.console_filter || stack_.console_filter->enabled(event.level, event.target))) write_console(event);
  for (const auto& layer : stack_.layers) layer->on_event(event);
}

void Dispatcher::write_console(const Event& event) {
  // Formatted before the lock is taken, so the lock covers only the output. Two threads may
  // therefore print in a different order from their timestamps.
  std::string line = format_console_line(event, std::chrono::system_clock::now(), stack_.colour);
  std::lock_guard lock(console_mutex_);
  if (stack_.console_writer) {
    stack_.console_writer(line);
    return;
  }
  // One write per line so lines from different threads never interleave.
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

Status install_default(Stack stack) {
  auto dispatcher = std::make_unique<Dispatcher>(std::move(stack));
  Dispatcher* expected = nullptr;
  // Only the first caller finds a null pointer and wins. On failure the unique_ptr still owns the
  // new dispatcher and frees it with its stack.
  if (!installed.compare_exchange_strong(expected, dispatcher.get(), std::memory_order_acq_rel)) {
    return err("logging: a default logging stack is already installed");
  }
  dispatcher.release();  // owned by the process from now on
  return {};
}

bool enabled(Level level, std::string_view target) {
  Dispatcher* dispatcher = current();
  return dispatcher != nullptr && dispatcher->enabled(level, target);
}

void dispatch(Event event) {
  if (Dispatcher* dispatcher = current()) dispatcher->dispatch(event);
}

void emit(Level level, std::string_view target, std::string message, std::vector<Field> fields) {
  Dispatcher* dispatcher = current();
  // Checked first so a rejected event costs no allocation.
  if (dispatcher == nullptr || !dispatcher->enabled(level, target)) return;
  Event event{level, std::string(target), {}};
  event.fields.reserve(fields.size() + 1);
  // Debug form marks the text as already rendered, and flatten accepts it as the message. It goes
  // in first, ahead of the caller's fields.
  event.fields.emplace_back("message", Debug{std::move(message)});
  for (auto& field : fields) event.fields.push_back(std::move(field));
  dispatcher->dispatch(event);
}

Level max_enabled_level() {
  Dispatcher* dispatcher = current();
  // Error is the least verbose level. It is also the answer when the installed filter has no
  // directive with a level.
  if (dispatcher == nullptr) return Level::Error;
  return dispatcher->filter().max_level().value_or(Level::Error);
}

}  // namespace briva::log

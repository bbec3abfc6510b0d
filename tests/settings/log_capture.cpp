#include "log_capture.hpp"

#include <memory>
#include <mutex>

namespace briva::testing {

namespace {

class KeepingLayer final : public log::Layer {
 public:
  void on_event(const log::Event& event) override {
    std::lock_guard lock(mutex_);
    lines_.push_back({event.level, event.target, log::flatten(event).message});
  }
  std::vector<LoggedLine> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<LoggedLine> lines_;
};

KeepingLayer& layer() {
  // Never destroyed: other threads may still log while the program exits.
  static KeepingLayer* const kept = [] {
    auto created = std::make_shared<KeepingLayer>();
    log::Stack stack;
    stack.filter = log::filter_from("trace");
    stack.console = false;
    stack.layers = {created};
    (void)log::install_default(std::move(stack));
    return created.get();
  }();
  return *kept;
}

}  // namespace

void clear_logged_lines() { layer().clear(); }

std::vector<LoggedLine> logged_lines() { return layer().lines(); }

std::size_t count_logged(std::string_view message) {
  std::size_t count = 0;
  for (const auto& line : layer().lines())
    if (line.message == message) ++count;
  return count;
}

}  // namespace briva::testing

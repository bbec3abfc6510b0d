/*
 * Keeps the windows' z-order in a single vector, front to back, with the topmost band first.
 * Placing and raising both take the label's entry out and reinsert it through one helper, which
 * picks the spot from the entry's layer. Public methods hold the mutex for their whole run; the
 * helper expects it held already.
 */
#include "platform/shell/window_stack.hpp"

#include <algorithm>

namespace briva::shell {

void WindowStack::insert_locked(Entry entry) {
  // The top of the non-topmost band is just below the last topmost window.
  auto at = entries_.begin();
  // With topmost A, B and ordinary C, a new ordinary D lands before C: A, B, D, C. Without
  // ordinary windows the search yields end(), still behind the topmost ones.
  if (entry.layer == ZLayer::NotTopmost)
    at = std::find_if(entries_.begin(), entries_.end(), [](const Entry& e) { return e.layer == ZLayer::NotTopmost; });
  entries_.insert(at, std::move(entry));
}

void WindowStack::place(const std::string& label, ZLayer layer) {
  std::lock_guard lock(mutex_);
  // Removing the old entry first keeps each label in the list once.
  std::erase_if(entries_, [&](const Entry& e) { return e.label == label; });
  insert_locked(Entry{label, layer});
}

void WindowStack::raise(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.label == label; });
  if (it == entries_.end()) return;
  // Copied before the erase, which invalidates the iterator.
  Entry entry = *it;
  entries_.erase(it);
  insert_locked(std::move(entry));
}

void WindowStack::remove(const std::string& label) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const Entry& e) { return e.label == label; });
}

std::vector<std::string> WindowStack::order() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> labels;
  for (const auto& entry : entries_) labels.push_back(entry.label);
  return labels;
}

bool WindowStack::is_topmost(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.label == label; });
  return it != entries_.end() && it->layer == ZLayer::Topmost;
}

}  // namespace briva::shell

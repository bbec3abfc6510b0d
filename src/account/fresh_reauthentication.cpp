/*
 * Keeps at most one re-authentication proof for the whole process; each operation holds the slot's
 * mutex for its full body, so other threads see it whole.
 */
#include "account/fresh_reauthentication.hpp"

#include <mutex>
#include <utility>

namespace briva::account {

namespace {

struct Slot {
  std::mutex mutex;
  std::optional<FreshReauthentication> value;
};

Slot& slot() {
  static Slot instance;
  return instance;
}

}  // namespace

void clear_fresh_reauthentication() {
  std::lock_guard lock(slot().mutex);
  slot().value.reset();
}

void fill_fresh_reauthentication(FreshReauthentication value) {
  std::lock_guard lock(slot().mutex);
  slot().value = std::move(value);
}

std::optional<FreshReauthentication> peek_fresh_reauthentication() {
  std::lock_guard lock(slot().mutex);
  return slot().value;
}

std::optional<FreshReauthentication> take_fresh_reauthentication() {
  std::lock_guard lock(slot().mutex);
  // Reading and emptying under one lock keeps two concurrent callers from both getting the proof.
  return std::exchange(slot().value, std::nullopt);
}

}  // namespace briva::account

/*
 * Converts held keys to and from their names through one table of member pointers, and keeps the
 * simulated key state behind a mutex.
 */
#include "platform/key_state.hpp"

#include "platform/simulated_key_state.hpp"

namespace briva::platform {

namespace {

struct NamedKey {
  std::string_view name;
  bool HeldKeys::*member;
};

constexpr NamedKey kNamedKeys[] = {
    {"Control", &HeldKeys::control}, {"Alt", &HeldKeys::alt},         {"Shift", &HeldKeys::shift},     {"Super", &HeldKeys::super},
    {"ArrowLeft", &HeldKeys::left},  {"ArrowRight", &HeldKeys::right}, {"ArrowUp", &HeldKeys::up},     {"ArrowDown", &HeldKeys::down},
};

}  // namespace

// Names come out in table order, whatever order the keys were set in.
std::vector<std::string> held_key_names(const HeldKeys& keys) {
  std::vector<std::string> names;
  for (const auto& key : kNamedKeys)
    if (keys.*key.member) names.emplace_back(key.name);
  return names;
}

// Matches case exactly and only ever sets a flag; an unknown name leaves the keys unchanged.
bool hold_key_by_name(HeldKeys& keys, std::string_view name) {
  for (const auto& key : kNamedKeys) {
    if (key.name != name) continue;
    keys.*key.member = true;
    return true;
  }
  return false;
}

HeldKeys SimulatedKeyState::held() {
  // Copying under the lock keeps a reader from seeing half of a concurrent set.
  std::lock_guard lock(mutex_);
  return keys_;
}

void SimulatedKeyState::set(const HeldKeys& keys) {
  std::lock_guard lock(mutex_);
  keys_ = keys;
}

}  // namespace briva::platform

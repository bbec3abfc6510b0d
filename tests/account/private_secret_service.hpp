#pragma once
// A Secret Service of the test's own: a private D-Bus session bus (with no
// service activation, so nothing starts behind the test's back) and a
// gnome-keyring-daemon on it, both in a temporary home and stopped with
// this object. Nothing touches the user's keyring.
#include <sys/types.h>

#include <string>

#include "support/test_shell.hpp"

namespace briva::testing {

class PrivateSecretService {
 public:
  enum class Keyring {
    Unlocked,  // a "login" keyring created and unlocked with a test password: the default collection
    Absent,    // no keyring file and no password: no default collection
    Locked,    // a "login" keyring from an earlier run, not unlocked
    None,      // no gnome-keyring-daemon at all: the bus has no Secret Service
  };

  explicit PrivateSecretService(Keyring keyring);
  ~PrivateSecretService();
  PrivateSecretService(const PrivateSecretService&) = delete;
  PrivateSecretService& operator=(const PrivateSecretService&) = delete;

  const std::string& bus_address() const { return bus_address_; }
  // Points this process's D-Bus session at the private bus and unsets
  // DISPLAY, so nothing autolaunches another bus or shows a prompt.
  void export_environment() const;
  // The files in the keyring folder (the daemon's on-disk state).
  std::vector<std::string> keyring_files() const;

 private:
  void start_bus();
  void start_keyring(bool unlock);
  void stop_keyring();
  bool wait_for_secrets_owner(bool owned) const;

  TempDir home_;
  pid_t bus_pid_ = -1;
  pid_t keyring_pid_ = -1;
  std::string bus_address_;
};

}  // namespace briva::testing

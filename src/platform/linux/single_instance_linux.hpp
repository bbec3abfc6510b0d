#pragma once
// One instance per user: an flock'd lock file decides who runs, a Unix
// socket beside it carries a later launch's arguments to the running one.
//
// Folder:  <runtime_dir>/<product name, lower-cased>, mode 0700
//          instance.lock  held with flock for the life of the primary
//          instance.sock  the primary listens here
// Wire:    secondary -> primary  {"args":[...],"cwd":"..."}\n
//          primary -> secondary  ok\n or ok <notice>\n   (after the callback has run)
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/linux/unique_fd.hpp"
#include "platform/services.hpp"

namespace briva::platform {

inline constexpr std::size_t kMaxHandoverBytes = 64 * 1024;
inline constexpr std::size_t kMaxNoticeBytes = 4096;

struct SingleInstanceTimings {
  // A secondary finding the lock busy keeps trying to reach the socket this
  // long (the primary may be between taking the lock and listening).
  std::chrono::milliseconds connect_window{2000};
  std::chrono::milliseconds connect_retry_delay{200};
  // A secondary waits this long for "ok" once it has sent its handover.
  std::chrono::milliseconds reply_timeout{5000};
  // The primary gives one connection this long to deliver its line.
  std::chrono::milliseconds read_timeout{2000};
};

class SingleInstanceLinux final : public SingleInstance {
 public:
  // Works in `dir` (created 0700 when missing; its parent must exist).
  explicit SingleInstanceLinux(std::filesystem::path dir, SingleInstanceTimings timings = {});
  // Works in <paths->runtime_dir()>/<product name>, resolved on acquire.
  SingleInstanceLinux(std::shared_ptr<const Paths> paths, std::string product_name,
                      SingleInstanceTimings timings = {});
  ~SingleInstanceLinux() override;
  SingleInstanceLinux(const SingleInstanceLinux&) = delete;
  SingleInstanceLinux& operator=(const SingleInstanceLinux&) = delete;

  Result<Role> acquire(const InstanceHandover& self, HandoverCallback on_handover) override;
  void release() override;
  std::string primary_notice() const override;

 private:
  struct Listener;  // shared with the accept thread
  static void serve(std::shared_ptr<Listener> listener);

  Result<std::filesystem::path> folder() const;
  Status listen_as_primary(HandoverCallback on_handover);

  std::filesystem::path dir_;
  std::shared_ptr<const Paths> paths_;
  std::string product_name_;
  SingleInstanceTimings timings_;

  mutable std::mutex mutex_;
  std::string primary_notice_;
  UniqueFd lock_fd_;
  std::filesystem::path socket_path_;
  std::shared_ptr<Listener> listener_;
};

// The wire form of a handover: one JSON line ending in '\n'. Bytes that are
// not UTF-8 are replaced, as JSON cannot carry them.
std::string encode_handover(const InstanceHandover& handover);
// Parses one line (without its '\n'); refuses anything but an object with
// "args" (array of strings) and "cwd" (string).
Result<InstanceHandover> decode_handover(std::string_view line);

}  // namespace briva::platform

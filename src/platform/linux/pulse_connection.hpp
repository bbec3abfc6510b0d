#pragma once
// One connection to the sound server (PulseAudio, or PipeWire through its
// PulseAudio service) driven by a main loop that the owning thread runs
// itself: every wait has a deadline and nothing runs behind the owner's back.
#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace briva::platform::pulse {

inline constexpr std::chrono::milliseconds kServerTimeout{5000};
inline constexpr const char* kClientName = "Brivaneth";

struct ServerInfo {
  std::string server_name;
  std::string server_version;
  std::string default_sink;
  std::string default_source;
};

struct SourceInfo {
  std::uint32_t index = PA_INVALID_INDEX;
  std::string name;
  std::optional<std::string> description;
  pa_sample_spec layout{};
  bool is_monitor = false;
  bool unplugged = false;  // its active port reports nothing connected
  std::uint32_t owner_module = PA_INVALID_INDEX;
};

struct SinkInfo {
  std::uint32_t index = PA_INVALID_INDEX;
  std::string name;
  std::optional<std::string> description;
  pa_sample_spec layout{};
  std::string monitor_source;
  bool unplugged = false;
  std::uint32_t owner_module = PA_INVALID_INDEX;
};

struct ModuleInfo {
  std::uint32_t index = PA_INVALID_INDEX;
  std::string name;
  std::string argument;
};

struct SinkInputInfo {
  std::uint32_t index = PA_INVALID_INDEX;
  std::uint32_t owner_module = PA_INVALID_INDEX;
  std::uint32_t sink = PA_INVALID_INDEX;
};

class Connection {
 public:
  static Result<std::shared_ptr<Connection>> open(std::chrono::milliseconds timeout = kServerTimeout);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  pa_context* context() { return context_; }

  // Runs the loop until `done` holds; fails on the deadline or when the
  // connection breaks. `what` names the wait in the error text.
  Status run_until(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline, std::string_view what);
  // Waits for an operation to finish (and drops it).
  Status finish(pa_operation* operation, std::string_view what);
  // Dispatches whatever is pending without waiting.
  void pump();
  bool broken() const;
  // The server's text for the last failure of this connection.
  std::string last_error() const;

  Result<ServerInfo> server_info();
  Result<std::vector<SourceInfo>> sources();
  Result<std::vector<SinkInfo>> sinks();
  Result<std::vector<ModuleInfo>> modules();
  Result<std::vector<SinkInputInfo>> sink_inputs();
  Status move_sink_input(std::uint32_t sink_input, const std::string& sink_name);

 private:
  Connection() = default;
  pa_mainloop* mainloop_ = nullptr;
  pa_context* context_ = nullptr;
};

// The endpoint text of a connection that could not be opened.
inline constexpr std::string_view kConnectContext = "connect to sound server";

// Module arguments "a=1 b='x y' c=\"q\"" as a map; quotes removed.
std::map<std::string, std::string> parse_module_arguments(std::string_view text);
// The server's boolean words: 1/y/yes/true/on and 0/n/no/false/off.
std::optional<bool> parse_boolean(std::string_view text);

// Wall-clock-free now on the monotonic clock, in 100-ns units.
std::uint64_t monotonic_now_100ns();

}  // namespace briva::platform::pulse

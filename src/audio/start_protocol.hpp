#pragma once
// Starting a capture thread: the starter creates the channels and signals,
// spawns the named thread and waits (10 s by default) for its one start
// report. A thread that reports too late finds nobody listening and ends.
#include <chrono>
#include <functional>
#include <string>

#include "audio/captured_packet.hpp"
#include "base/result.hpp"

namespace briva::audio {

inline constexpr std::chrono::seconds kStartTimeout{10};

struct CapturePath {
  std::string thread_name;    // logical name; the OS gets a shortened one
  std::string label;          // in "{} startup timed out"
  std::string spawn_context;  // in "{}: <reason>" when the thread cannot be spawned
};

CapturePath native_mic_path();
CapturePath device_layer_mic_path(const std::string& device_name);
CapturePath loopback_path();

// The start report: success with what the thread opened, or a failure text.
using StartReport = Result<CaptureStartInfo>;
using StartReportSender = Sender<StartReport>;

// What the capture thread receives.
struct CaptureThreadEnds {
  StopReceiver stop;
  StartReportSender report;  // a refused send means the starter gave up
  PacketSender packets;
  CaptureSignal overflow;
  CaptureSignal lost;
};

// Runs `body` on a new detached thread with the given logical name; the
// system's reason when the thread cannot be created.
using ThreadSpawner = std::function<Status(const std::string& name, std::function<void()> body)>;
Status spawn_named_detached(const std::string& name, std::function<void()> body);

struct StartOptions {
  std::chrono::nanoseconds timeout = kStartTimeout;
  ThreadSpawner spawn = spawn_named_detached;
};

// The handle fields of a started capture, with the thread's report.
struct StartedCapture {
  CaptureHandle handle;
  CaptureStartInfo info;
};

Result<StartedCapture> start_capture_thread(const CapturePath& path, std::function<void(CaptureThreadEnds)> body,
                                            const StartOptions& options);

// True when a stop message arrived or every stop end is gone; never waits.
bool stop_requested(StopReceiver& stop);

}  // namespace briva::audio

#pragma once
// The sound-server connection of one layer stream: a context on a main loop
// with a thread of its own, so the stream's callbacks are served while its
// owner is busy. The owner reaches the server only under the loop's lock,
// and every wait it does polls with a deadline: the threaded loop's own wait
// has none.
#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "base/result.hpp"
#include "platform/audio_devices.hpp"

namespace briva::platform::pulse {

// Holds the threaded main loop's lock for a scope.
class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

// What sets one layer stream apart from another.
struct StreamPlan {
  const char* thread_name;  // of the main loop
  const char* stream_name;
  const char* role;  // the media role, or null for none
  const char* what;  // names the stream in the text of its failure
  pa_stream_direction_t direction;  // recording or playback
  pa_stream_flags_t flags;
  // Asked for as the fragment when recording, as the target length when
  // playing; the other buffer metrics are the server's choice.
  std::chrono::microseconds buffer;
};

class StreamConnection {
 public:
  using Clock = std::chrono::steady_clock;

  // `on_error` hears a failure of the stream once it has been ready.
  explicit StreamConnection(LayerErrorCallback on_error) : on_error_(std::move(on_error)) {}
  ~StreamConnection() { close(); }
  StreamConnection(const StreamConnection&) = delete;
  StreamConnection& operator=(const StreamConnection&) = delete;

  // Starts the loop, connects, then connects the stream in the layout of
  // `config` to `device` and waits until it is ready. `on_state` hears the
  // context's state changes and `on_data` the stream's requests, both with
  // `owner` and on the loop's thread. Gives the deadline the set-up ran
  // against, which the owner's own set-up steps share.
  Result<Clock::time_point> open(const StreamPlan& plan, const LayerStreamConfig& config, const std::string& device,
                                 pa_context_notify_cb_t on_state, pa_stream_request_cb_t on_data, void* owner);

  // Drops the stream, then the context, and stops the loop. The owner calls
  // it first in its destructor: no callback may run once its members go.
  // Safe to call again.
  void close();

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_stream* stream() const { return stream_; }
  std::size_t frame_size() const { return frame_size_; }
  bool stream_was_ready() const { return was_ready_; }
  // The server's text for the last failure of the context.
  std::string error() const { return pa_strerror(pa_context_errno(context_)); }

  // Hands a failure to `on_error` once, and never while closing. Runs on
  // the loop's thread.
  void report_failure(const std::string& text);

  // Polls under the lock until `ready` or `broken` holds or the deadline passes.
  template <class Ready, class Broken>
  Status wait_for(Ready ready, Broken broken, Clock::time_point deadline) {
    for (;;) {
      {
        LoopLock lock(loop_);
        if (ready()) return {};
        if (broken()) return err(error());
      }
      if (Clock::now() >= deadline) return err("sound server timed out");
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  // Waits for an operation to leave the running state, then drops it.
  Status finish(pa_operation* operation, Clock::time_point deadline);

  // Starts the stream, which is connected corked.
  Status uncork();

 private:
  Status start(const char* thread_name, pa_context_notify_cb_t on_state, void* owner);
  // Called under the lock.
  Status connect_stream(const StreamPlan& plan, const pa_sample_spec& layout, const std::string& device,
                        pa_stream_request_cb_t on_data, void* owner);
  static void on_stream_state(pa_stream* stream, void* userdata);

  LayerErrorCallback on_error_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  bool recording_ = false;
  const char* what_ = "";
  std::size_t frame_size_ = 0;
  bool closing_ = false;
  bool failed_ = false;
  bool was_ready_ = false;
};

// A layer stream of type `Stream` opened on `device`, in the sample formats
// the layer converts.
template <class Stream, class DataCallback>
Result<std::unique_ptr<LayerStream>> open_layer_stream(const LayerDevice& device, const LayerStreamConfig& config,
                                                       DataCallback on_data, LayerErrorCallback on_error) {
  if (config.format != LayerSampleFormat::F32 && config.format != LayerSampleFormat::I16) {
    return err("sample format " + config.format_name + " not offered");
  }
  auto stream = std::make_unique<Stream>(config, std::move(on_data), std::move(on_error));
  Status opened = stream->open(device.id);
  if (!opened) return err(opened.error());
  return std::unique_ptr<LayerStream>(std::move(stream));
}

}  // namespace briva::platform::pulse

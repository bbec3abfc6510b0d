/*
 * Brings one sound-server stream from nothing to ready and takes it down again. open() starts the
 * loop thread, connects the context, then the stream, and polls after each connect until the
 * server has answered; uncork() then sets the audio going and close() undoes it all. The loop's
 * thread and the owner's share the context and stream, so once the loop runs they are touched
 * under its lock, which is released between polls so the callbacks can run.
 */
#include "platform/linux/pulse_stream_connection.hpp"

#include <cstdint>

#include "platform/linux/pulse_connection.hpp"
#include "platform/linux/pulse_policy.hpp"

namespace briva::platform::pulse {

// One deadline covers both waits: with a timeout of 5 s, a context that takes 3 s leaves the
// stream 2 s. A failure returns at once and leaves what was already built to close().
Result<StreamConnection::Clock::time_point> StreamConnection::open(const StreamPlan& plan, const LayerStreamConfig& config,
                                                                   const std::string& device, pa_context_notify_cb_t on_state,
                                                                   pa_stream_request_cb_t on_data, void* owner) {
  Status started = start(plan.thread_name, on_state, owner);
  if (!started) return err(started.error());

  const auto deadline = Clock::now() + kServerTimeout;
  {
    LoopLock lock(loop_);
    // A null server name means the default server; the flag keeps the library from launching one
    // when none is running.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return err(error());
  }
  // The second condition ends the wait as soon as the context fails, instead of running to the
  // deadline.
  Status connected = wait_for([&] { return pa_context_get_state(context_) == PA_CONTEXT_READY; },
                              [&] { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)); }, deadline);
  if (!connected) return err(connected.error());

  {
    LoopLock lock(loop_);
    Status connecting = connect_stream(plan, layer_stream_layout(config), device, on_data, owner);
    if (!connecting) return err(connecting.error());
  }
  Status ready = wait_for([&] { return pa_stream_get_state(stream_) == PA_STREAM_READY; },
                          [&] { return !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)); }, deadline);
  if (!ready) return err(ready.error());
  return deadline;
}

// Needs no lock, because the loop's thread starts only in the last step. The state callback is set
// before that, so it hears the changes from the first one on.
Status StreamConnection::start(const char* thread_name, pa_context_notify_cb_t on_state, void* owner) {
  loop_ = pa_threaded_mainloop_new();
  if (loop_ == nullptr) return err("main loop unavailable");
  pa_threaded_mainloop_set_name(loop_, thread_name);
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, kClientName);
  context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), kClientName, props);
  pa_proplist_free(props);
  if (context_ == nullptr) return err("context unavailable");
  pa_context_set_state_callback(context_, on_state, owner);
  if (pa_threaded_mainloop_start(loop_) < 0) return err("main loop did not start");
  return {};
}

// Only sends the connect request; open() waits for the stream to become ready.
Status StreamConnection::connect_stream(const StreamPlan& plan, const pa_sample_spec& layout, const std::string& device,
                                        pa_stream_request_cb_t on_data, void* owner) {
  if (pa_sample_spec_valid(&layout) == 0) return err("invalid stream format");
  frame_size_ = pa_frame_size(&layout);
  pa_channel_map map{};
  // The extending variant also yields a map for channel counts without a standard layout, filling
  // the rest with auxiliary channels.
  pa_channel_map_init_extend(&map, layout.channels, PA_CHANNEL_MAP_DEFAULT);
  pa_proplist* props = pa_proplist_new();
  if (plan.role != nullptr) pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, plan.role);
  stream_ = pa_stream_new_with_proplist(context_, plan.stream_name, &layout, &map, props);
  pa_proplist_free(props);
  if (stream_ == nullptr) return err(error());
  // close() relies on this to clear the callback that was set here.
  recording_ = plan.direction == PA_STREAM_RECORD;
  what_ = plan.what;
  if (recording_) {
    pa_stream_set_read_callback(stream_, on_data, owner);
  } else {
    pa_stream_set_write_callback(stream_, on_data, owner);
  }
  pa_stream_set_state_callback(stream_, &StreamConnection::on_stream_state, this);

  // All bits set tells the server to pick the value itself.
  constexpr auto kServerChoice = static_cast<std::uint32_t>(-1);
  pa_buffer_attr attr{};
  attr.maxlength = kServerChoice;
  attr.tlength = kServerChoice;
  attr.prebuf = kServerChoice;
  attr.minreq = kServerChoice;
  attr.fragsize = kServerChoice;
  // Rounded down to whole frames: 10 ms of 48 kHz stereo floats is 480 frames of 8 bytes, so 3840
  // bytes.
  const auto asked = static_cast<std::uint32_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(plan.buffer.count()), &layout));
  (recording_ ? attr.fragsize : attr.tlength) = asked;
  const int connected = recording_
                            ? pa_stream_connect_record(stream_, device.c_str(), &attr, plan.flags)
                            : pa_stream_connect_playback(stream_, device.c_str(), &attr, plan.flags, nullptr, nullptr);
  if (connected < 0) return err(error());
  return {};
}

// The callbacks are cleared before the disconnects, so tearing down is not heard as a failure.
void StreamConnection::close() {
  if (loop_ == nullptr) return;
  {
    LoopLock lock(loop_);
    closing_ = true;
    if (stream_ != nullptr) {
      if (recording_) {
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
      } else {
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
      }
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      (void)pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
      stream_ = nullptr;
    }
    if (context_ != nullptr) {
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      context_ = nullptr;
    }
  }
  // Stopping waits for the loop's thread, which needs the lock to finish; hence it comes after the
  // lock's scope, and close() must not run on that thread.
  pa_threaded_mainloop_stop(loop_);
  pa_threaded_mainloop_free(loop_);
  loop_ = nullptr;
}

void StreamConnection::report_failure(const std::string& text) {
  if (closing_ || failed_) return;
  failed_ = true;
  if (on_error_) on_error_(text);
}

// Failures before the stream was ready are left to open(), whose wait returns them, so the same
// failure is not told twice.
void StreamConnection::on_stream_state(pa_stream* stream, void* userdata) {
  auto* self = static_cast<StreamConnection*>(userdata);
  const auto state = pa_stream_get_state(stream);
  if (state == PA_STREAM_READY) {
    self->was_ready_ = true;
  } else if ((state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && self->was_ready_) {
    self->report_failure(std::string(self->what_) + " ended: " + self->error());
  }
}

// The lock is taken again for the release, since the loop's thread may be using the operation. It
// is dropped after a timeout as well.
Status StreamConnection::finish(pa_operation* operation, Clock::time_point deadline) {
  Status waited =
      wait_for([&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; }, [] { return false; }, deadline);
  LoopLock lock(loop_);
  pa_operation_unref(operation);
  return waited;
}

Status StreamConnection::uncork() {
  pa_operation* operation = nullptr;
  {
    LoopLock lock(loop_);
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) return err(error());
    operation = pa_stream_cork(stream_, 0, nullptr, nullptr);
    if (operation == nullptr) return err(error());
  }
  return finish(operation, Clock::now() + kServerTimeout);
}

}  // namespace briva::platform::pulse

/*
 * Starts a capture thread and waits for its first report before handing the caller a usable
 * handle. The channels are created here and split: the thread gets the sending ends for packets
 * and the report plus the receiving end for stop, while the handle keeps the opposite ends. The
 * thread runs detached, so it is told to finish through the stop channel and is not joined.
 */
#include "audio/start_protocol.hpp"

#include <system_error>
#include <thread>

#include "platform/services.hpp"

namespace briva::audio {

CapturePath native_mic_path() { return {"mic-capture-wasapi", "native Windows mic", "spawn native Windows mic thread"}; }

CapturePath device_layer_mic_path(const std::string& device_name) {
  return {"mic-capture:" + device_name, "mic", "spawn mic thread"};
}

CapturePath loopback_path() { return {"loopback-capture", "loopback", "spawn loopback thread"}; }

// The thread owns copies of the name and body, since it can outlive this call. A failure to create
// the thread arrives as an exception and is turned into an error.
Status spawn_named_detached(const std::string& name, std::function<void()> body) {
  try {
    std::thread([name, body = std::move(body)] {
      platform::set_current_thread_name(name);
      body();
    }).detach();
  } catch (const std::system_error& error) {
    return err(error.code().message());
  }
  return {};
}

Result<StartedCapture> start_capture_thread(const CapturePath& path, std::function<void(CaptureThreadEnds)> body,
                                            const StartOptions& options) {
  auto [packet_tx, packet_rx] = make_channel<CapturedPacket>(kPacketChannelCapacity);
  auto [stop_tx, stop_rx] = make_unbounded_channel<StopMessage>();
  auto [report_tx, report_rx] = make_channel<StartReport>(1);
  auto overflow = std::make_shared<Notifier>();
  auto lost = std::make_shared<Notifier>();

  CaptureThreadEnds ends{std::move(stop_rx), std::move(report_tx), std::move(packet_tx), overflow, lost};
  // The thread's ends travel in a shared box so a copyable job can carry them.
  auto box = std::make_shared<CaptureThreadEnds>(std::move(ends));
  Status spawned = options.spawn(path.thread_name, [box, body = std::move(body)]() mutable { body(std::move(*box)); });
  if (!spawned) return err(path.spawn_context + ": " + spawned.error());
  // Gives up this side's hold on the thread's ends before the wait, leaving the box to the job.
  box.reset();

  std::optional<StartReport> report;
  switch (report_rx.recv_for(options.timeout, report)) {
    // The thread may still be starting and cannot be joined, so a stop message is left for it
    // before giving up.
    case RecvStatus::Timeout:
      (void)stop_tx.try_send(StopMessage{});
      return err(path.label + " startup timed out");
    case RecvStatus::Ended:
      return err(path.label + " startup channel closed prematurely");
    case RecvStatus::Item:
      break;
  }
  // The report is itself a result: the thread can answer in time and still say that its start
  // failed.
  if (!*report) return err(report->error());
  CaptureStartInfo info = std::move(*report).value();
  StartedCapture started;
  started.handle.stop = CaptureStop(std::move(stop_tx));
  // Copied, because info is moved into the result as a whole further down.
  started.handle.device_name = info.device_name;
  started.handle.packets = std::move(packet_rx);
  started.handle.overflow = std::move(overflow);
  started.handle.lost = std::move(lost);
  started.handle.sample_rate = info.sample_rate;
  started.handle.channels = info.channels;
  started.info = std::move(info);
  return started;
}

bool stop_requested(StopReceiver& stop) {
  std::optional<StopMessage> message;
  // A zero wait makes this a poll. An ended channel counts as a stop just like a message.
  return stop.recv_for(std::chrono::nanoseconds(0), message) != RecvStatus::Timeout;
}

}  // namespace briva::audio

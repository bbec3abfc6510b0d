#include "meeting/capture_pipeline_seam.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace briva::meeting {
namespace {

// Each wait below is one arm of the race; its result names what happened.
shell::Task<bool> packet_or_end(audio::PacketReceiver& packets) { co_return (co_await packets.async_recv()).has_value(); }
shell::Task<std::optional<records::HelpBarrier>> next_command(Receiver<records::HelpBarrier>& commands) {
  co_return co_await commands.async_recv();
}
shell::Task<void> shutdown_fired(OneShotReceiver<bool>& shutdown) { (void)co_await shutdown.async_wait(); }

// False once the command channel has closed.
bool answer_command(std::optional<records::HelpBarrier>& command) {
  if (!command) return false;
  // Nothing is held here: no speech, and nothing left to process.
  command->speech_reply.send(false);
  command->ack.send(std::monostate{});
  return true;
}

}  // namespace

shell::Task<records::CaptureOutcome> drain_capture_pipeline(CapturePipelineInputs inputs) {
  using boost::asio::experimental::awaitable_operators::operator||;
  bool packets_open = true;
  bool running = true;
  while (running && !inputs.shutdown.ready()) {
    // Named first: g++ 12 destroys temporaries inside a co_await expression twice.
    auto command = next_command(inputs.commands);
    auto shutdown = shutdown_fired(inputs.shutdown);
    if (packets_open) {
      auto packet = packet_or_end(inputs.packets);
      auto first = co_await (std::move(packet) || std::move(command) || std::move(shutdown));
      if (first.index() == 0) packets_open = std::get<0>(first);  // a packet is dropped; the end stops the reading
      if (first.index() == 1) running = answer_command(std::get<1>(first));
      if (first.index() == 2) running = false;
    } else {
      auto first = co_await (std::move(command) || std::move(shutdown));
      if (first.index() == 0) running = answer_command(std::get<0>(first));
      if (first.index() == 1) running = false;
    }
  }
  co_return records::CaptureOutcome{true, false, false};
}

}  // namespace briva::meeting

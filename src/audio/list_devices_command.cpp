#include <memory>
#include <optional>

#include "audio/commands.hpp"
#include "audio/device_list.hpp"
#include "logging/log.hpp"
#include "platform/shell/async.hpp"

namespace briva::audio {

shell::Task<records::JsonResult> list_devices(records::CommandContext ctx) {
  // A managed record (tests) names the sound server; otherwise this session's.
  auto services = ctx.app->try_state<CaptureServices>();
  if (!services) services = std::make_shared<CaptureServices>(system_capture_services());
  // Wrapped in optional: the blocking pool hands back default-constructible values.
  auto listing = [services] { return std::optional(list_audio_devices(*services)); };
  auto listed = co_await shell::run_blocking(*ctx.app, std::move(listing));
  // A listing that could not run is an empty list, never an error reply.
  const auto devices = listed.value_or(std::vector<AudioDeviceEntry>{});
  records::Json reply = records::Json::array();
  nlohmann::ordered_json names = nlohmann::ordered_json::array();
  std::uint64_t mic_count = 0;
  for (const auto& device : devices) {
    reply.push_back(device);
    names.push_back(device.name);
    if (device.kind == "mic") ++mic_count;
  }
  log::info("briva_assistant_lib::commands", "list_devices: WASAPI enum",
            {{"mic_count", mic_count}, {"lb_count", std::uint64_t{devices.size() - mic_count}}, {"names", log::Debug{names.dump()}}});
  co_return reply;
}

}  // namespace briva::audio

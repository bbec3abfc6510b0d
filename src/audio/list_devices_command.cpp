#include <memory>
#include <optional>

#include "audio/commands.hpp"
#include "audio/device_list.hpp"
#include "platform/shell/async.hpp"

namespace briva::audio {

shell::Task<records::JsonResult> list_devices(records::CommandContext ctx) {
  // A managed record (tests) names the sound server; otherwise this session's.
  auto services = ctx.app->try_state<CaptureServices>();
  if (!services) services = std::make_shared<CaptureServices>(system_capture_services());
  // Wrapped in optional: the blocking pool hands back default-constructible values.
  auto listing = [services] { return std::optional(list_audio_devices(*services)); };
  auto listed = co_await shell::run_blocking(*ctx.app, std::move(listing));
  if (!listed) co_return err("audio devices could not be listed");
  auto& devices = *listed;
  if (!devices) co_return err(devices.error());
  records::Json reply = records::Json::array();
  for (const auto& device : *devices) reply.push_back(device);
  co_return reply;
}

}  // namespace briva::audio

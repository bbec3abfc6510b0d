/*
 * Adapts the audio test functions to page commands: each coroutine takes what it needs from the
 * application, starts or stops a test, and turns the outcome into JSON null or an error. The start
 * commands await a status from their launcher, while the stop commands act directly on the shared
 * record. Arguments are taken by value, so they stay alive in the coroutine across a suspension.
 */
#include "audio/audio_test_job.hpp"
#include "audio/audio_test_slots.hpp"
#include "audio/commands.hpp"
#include "audio/level_test.hpp"
#include "audio/mic_transcript_test.hpp"

namespace briva::audio {
namespace {

// Success carries no data, so the page receives null; a failure passes on the status's own error
// text.
records::JsonResult null_or_error(const Status& status) {
  if (!status) return err(status.error());
  return records::Json(nullptr);
}

}  // namespace

shell::Task<records::JsonResult> play_test_chime(records::CommandContext ctx, std::optional<std::string> device) {
  auto registry = ctx.app->try_state<records::AppState>();
  auto services = audio_test_services(*ctx.app);
  // Everything is captured by value because the job runs on another thread.
  auto job = [registry, device, services] { return run_audio_test_job(registry, device, true, true, services); };
  // The chime job blocks, so it is moved off the calling thread and this coroutine resumes with
  // its status when it is done.
  const Status played = co_await shell::run_blocking(*ctx.app, std::move(job));
  co_return null_or_error(played);
}

shell::Task<records::JsonResult> start_audio_level_test(records::CommandContext ctx, std::string kind,
                                                         std::optional<std::string> device) {
  auto registry = ctx.app->try_state<records::AppState>();
  auto services = audio_test_services(*ctx.app);
  const Status started = co_await launch_level_test(ctx.app, registry, std::move(kind), std::move(device), services);
  co_return null_or_error(started);
}

shell::Task<records::JsonResult> stop_audio_level_test(records::CommandContext ctx) {
  auto registry = ctx.app->try_state<records::AppState>();
  {
    // The inner scope drops the lock before the reply is produced, so it is held only while the
    // tests are stopped.
    auto inner = registry->lock();
    stop_audio_tests(*inner);
  }
  co_return records::Json(nullptr);
}

shell::Task<records::JsonResult> start_mic_transcript_test(records::CommandContext ctx, std::optional<std::string> device,
                                                            std::optional<std::vector<std::string>> language_hints,
                                                            std::optional<std::uint64_t> session_id) {
  // Other windows are turned away before any state or service is touched.
  if (ctx.window_label != "home") co_return err("unauthorized: home window only");
  auto registry = ctx.app->try_state<records::AppState>();
  auto services = audio_test_services(*ctx.app);
  MicTestRequest request;
  request.device = std::move(device);
  // Absent hints become an empty list, so the launcher sees no difference between none given and
  // an empty list.
  request.language_hints = language_hints.value_or(std::vector<std::string>{});
  request.session_id = session_id;
  const Status started = co_await launch_mic_transcript_test(ctx.app, registry, std::move(request), services);
  co_return null_or_error(started);
}

shell::Task<records::JsonResult> stop_mic_transcript_test(records::CommandContext ctx, std::optional<std::uint64_t> session_id) {
  auto registry = ctx.app->try_state<records::AppState>();
  // The optional id is passed on as it came, leaving the case without one to the called function.
  stop_mic_test_session(*registry, session_id);
  co_return records::Json(nullptr);
}

}  // namespace briva::audio

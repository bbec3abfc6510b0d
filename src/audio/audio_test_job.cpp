/*
 * Claims the shared signal slot, starts the chime on its own thread and blocks until that thread
 * reports whether the output plays. The stop flag links the two: the slot holds it so others can
 * raise it, and the thread polls it. On success the slot stays taken until the thread gives it up;
 * the failure paths after the spawn empty it here.
 */
#include "audio/audio_test_job.hpp"

#include "audio/audio_test_slots.hpp"
#include "audio/chime.hpp"

namespace briva::audio {

Status run_audio_test_job(const std::shared_ptr<records::AppState>& registry, const std::optional<std::string>& device, bool guarded,
                          bool audible, const std::shared_ptr<AudioTestServices>& services) {
  ChimeRun run{requested_device(device), make_stop_flag(), registry, 0, audible};
  {
    auto inner = registry->lock();
    // Checked under the same lock as the swap, and before it, so a refusal leaves the earlier
    // holder running.
    if (guarded && capture_running(*inner)) return err(std::string(kMeetingRunningText));
    raise(inner->signal_stop);
    inner->signal_stop = run.stop;
    run.capture_generation = inner->capture_generation;
  }
  // The run is moved into the box below, so the failure paths need their own copy of the flag.
  const StopFlag flag = run.stop;
  auto give_up = [&] {
    raise(flag);
    auto inner = registry->lock();
    release_signal(*inner, flag);
  };

  auto [reply_tx, reply_rx] = make_oneshot<Status>();
  // The thread's ends travel in a shared box so the copyable job can carry them.
  auto box = std::make_shared<std::pair<ChimeRun, ChimeReply>>(std::move(run), std::move(reply_tx));
  Status spawned = services->spawn("test-chime", [box, services] {
    run_chime_playback(std::move(box->first), std::move(box->second), services);
  });
  // Leaves the job as the sole owner of the reply sender, so a job dropped unrun takes the sender
  // with it.
  box.reset();
  if (!spawned) {
    auto inner = registry->lock();
    release_signal(*inner, flag);
    return err("поток чирпа: " + spawned.error());
  }
  auto reply = reply_rx.wait();
  if (!reply) {
    give_up();
    return err("тестовый сигнал прервался");
  }
  if (!*reply) {
    give_up();
    return err(reply->error());
  }
  return {};
}

}  // namespace briva::audio

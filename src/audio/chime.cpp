/*
 * Synthesizes the chime and runs its playback thread. The thread picks an output, builds a stream
 * whose callback pulls samples from a shared generator, replies, and then polls for a reason to
 * end. The waiting caller gets its answer before that loop, so it is not held for the length of
 * the chime. Whether the output opened or not, the thread finishes by releasing its signal slot
 * under the registry lock.
 */
#include "audio/chime.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "logging/log.hpp"

namespace briva::audio {
namespace {

constexpr std::string_view kTarget = "briva_assistant_lib::audio_test";

// Names must match exactly. A name that is not found falls back to the default output with a
// warning, but a failure to list the devices is an error when a name was given.
Result<platform::LayerDevice> pick_output(platform::AudioOutputLayer& outputs, const std::optional<std::string>& name) {
  if (name) {
    auto devices = outputs.output_devices();
    if (!devices) return err("устройства вывода недоступны: " + devices.error());
    for (const auto& device : *devices) {
      if (device.name && *device.name == *name) return device;
    }
    log::warn(kTarget, "chime: устройство не найдено, беру дефолт", {{"name", *name}});
  }
  auto fallback = outputs.default_output_device();
  if (!fallback) return err("в системе нет устройств вывода звука");
  return *fallback;
}

Result<std::unique_ptr<platform::LayerStream>> open_chime_stream(platform::AudioOutputLayer& outputs,
                                                                 const std::optional<std::string>& name, bool audible) {
  auto device = pick_output(outputs, name);
  if (!device) return err(device.error());
  auto config = outputs.default_output_config(*device);
  if (!config) return err("конфиг вывода: " + config.error());
  if (config->format != platform::LayerSampleFormat::F32 && config->format != platform::LayerSampleFormat::I16) {
    return err("формат вывода не поддержан: " + config->format_name);
  }
  // The callback shares ownership, so the generator outlives this function. Its fields are set
  // before the stream is built, since the callback may run as soon as the stream plays.
  auto generator = std::make_shared<ChimeGenerator>();
  generator->channels = config->channels;
  generator->sample_rate = static_cast<float>(config->sample_rate);
  generator->amplitude = audible ? kChimeAmplitude : 0.0F;
  auto on_data = [generator](platform::LayerOutputBuffer buffer) {
    // The buffer's sample type selects the float or the 16-bit write overload.
    std::visit([&](auto samples) { generator->write(samples); }, buffer);
  };
  auto on_error = [](const std::string& error) { log::warn(kTarget, "chime stream err", {{"error", error}}); };
  auto stream = outputs.build_output_stream(*device, *config, on_data, on_error);
  if (!stream) return err("поток вывода: " + stream.error());
  if (Status playing = (*stream)->play(); !playing) return err("старт вывода: " + playing.error());
  return std::move(*stream);
}

// The silent form follows the meeting capture it was started for.
bool capture_gone(records::AppState& registry, std::uint64_t generation) {
  auto inner = registry.lock();
  // A changed generation means another capture has taken over, even though one is still running.
  return inner->capture_stopped || !inner->capture_status.running || inner->capture_generation != generation;
}

}  // namespace

// At 48 kHz, frame 24,000 gives t = 0.5 s; 0.5 / 0.22 is 2.27, so note 2 (783.99 Hz) sounds at p =
// 0.27 with an envelope of about 0.57.
float ChimeGenerator::sample_at(std::uint64_t at) const {
  const double t = static_cast<double>(at) / static_cast<double>(sample_rate);
  const double u = std::fmod(t, static_cast<double>(period));
  const double note_length = static_cast<double>(kChimeNoteSeconds);
  // Rounded to float, six notes last slightly less than the period, so the quotient can reach 6 at
  // its very end; the cap keeps the index inside the array.
  const auto note = static_cast<std::size_t>(std::min(std::floor(u / note_length), 5.0));
  const double p = std::clamp((u - static_cast<double>(note) * note_length) / note_length, 0.0, 1.0);
  // Zero at both ends of a note and one in its middle, so the pitch changes while the sound is at
  // zero and makes no click.
  const double envelope = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * p);
  // The phase follows the absolute time, not the time within the note.
  const double s = std::sin(2.0 * std::numbers::pi * static_cast<double>(kChimeNotes[note]) * t) *
                   static_cast<double>(amplitude) * envelope;
  return static_cast<float>(s);
}

void ChimeGenerator::write(std::span<float> out) {
  // A width of zero would never advance the loop.
  const std::size_t width = std::max<std::size_t>(channels, 1);
  for (std::size_t at = 0; at + width <= out.size(); at += width) {
    std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(at), width, sample_at(frame));
    // The counter carries over between buffers, so the next callback continues the wave without a
    // jump.
    ++frame;
  }
}

void ChimeGenerator::write(std::span<std::int16_t> out) {
  const std::size_t width = std::max<std::size_t>(channels, 1);
  for (std::size_t at = 0; at + width <= out.size(); at += width) {
    // Converting an out-of-range float to an integer is undefined, hence the clamp. At amplitude
    // 0.12 the peak is about 3,932.
    const float scaled = std::clamp(sample_at(frame) * 32767.0F, -32768.0F, 32767.0F);
    std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(at), width, static_cast<std::int16_t>(scaled));
    ++frame;
  }
}

void run_chime_playback(ChimeRun run, ChimeReply reply, std::shared_ptr<AudioTestServices> services) {
  auto stream = open_chime_stream(*services->outputs, run.device, run.audible);
  if (!stream) {
    reply.send(err(stream.error()));
  } else {
    // The play time starts before the caller hears back, so time it spends
    // after the reply counts against the limit instead of extending it.
    auto& clock = *services->clock;
    const Duration limit = run.audible ? services->limits.chime_audible : services->limits.chime_silent;
    const Instant started = clock.now();
    reply.send(Status{});
    while (!raised(run.stop)) {
      const Duration elapsed = clock.now() - started;
      if (elapsed >= limit) break;
      // The registry lock is taken and dropped within this check, so it is not held during the
      // sleep.
      if (!run.audible && capture_gone(*run.registry, run.capture_generation)) break;
      // Sleeps no longer than the time left: with a 700 ms limit and 690 ms elapsed, it asks for
      // 10 ms rather than the 50 ms poll.
      clock.sleep_for(std::min(limit - elapsed, services->limits.chime_poll));
    }
    // The stream is closed before the slot is released, so an empty slot does not stand for a
    // chime that still holds the output.
    stream->reset();
  }
  auto inner = run.registry->lock();
  // Does nothing if a newer chime has already put its own flag in the slot.
  release_signal(*inner, run.stop);
}

}  // namespace briva::audio

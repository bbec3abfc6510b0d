/*
 * Translates between the sound server's terms and the program's own: sample layouts and channel
 * maps on one side, module argument strings read as stream-role and echo-cancel answers on the
 * other. The free functions work from their arguments alone and query no server. StreamClock is
 * the part with state: it ties one frame position to a time, dates later buffers by counting
 * frames from there, and slowly bends that line towards the latency estimates. It needs buffers
 * passed in stream order.
 */
#include "platform/linux/pulse_policy.hpp"

#include <algorithm>
#include <string>

namespace briva::platform::pulse {
namespace {

// A value that parse_boolean cannot read counts like a missing key: both give the fallback.
bool argument_flag(const std::map<std::string, std::string>& args, const std::string& key, bool fallback) {
  auto found = args.find(key);
  if (found == args.end()) return fallback;
  return parse_boolean(found->second).value_or(fallback);
}

// "phone,voip/music" → does any group list `role`?
bool role_listed(std::string_view roles, std::string_view role) {
  std::size_t start = 0;
  // Compares whole names: "phone,voip/music" is cut at 0 to 5, 6 to 10 and 11 to 16, so "voi"
  // matches nothing. After the last name start is size + 1, which ends the loop.
  while (start <= roles.size()) {
    std::size_t end = roles.find_first_of(",/", start);
    if (end == std::string_view::npos) end = roles.size();
    if (roles.substr(start, end - start) == role) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

MixFormat mix_format_of(const pa_sample_spec& layout) {
  // The kind can carry an error while bits, rate and channels are still filled in, so an
  // unsupported encoding keeps the rest of its description.
  auto make = [&](Result<SampleKind> kind, std::uint16_t bits) {
    return MixFormat{std::move(kind), bits, layout.rate, static_cast<std::uint16_t>(layout.channels)};
  };
  switch (layout.format) {
    case PA_SAMPLE_U8:
      return make(SampleKind::Int, 8);
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE:
      return make(SampleKind::Int, 16);
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24BE:
      return make(SampleKind::Int, 24);
    case PA_SAMPLE_S24_32LE:
    case PA_SAMPLE_S24_32BE:
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE:
      return make(SampleKind::Int, 32);
    case PA_SAMPLE_FLOAT32LE:
    case PA_SAMPLE_FLOAT32BE:
      return make(SampleKind::Float, 32);
    default: {
      const char* name = pa_sample_format_to_string(layout.format);
      return make(err(std::string("unsupported sample encoding ") + (name != nullptr ? name : "invalid")),
                  static_cast<std::uint16_t>(pa_sample_size_of_format(layout.format) * 8));
    }
  }
}

pa_sample_spec stream_layout_of(const StreamFormatRequest& request) {
  pa_sample_spec layout{};
  layout.rate = request.sample_rate;
  layout.channels = static_cast<std::uint8_t>(request.channels);
  if (request.kind == SampleKind::Float) {
    layout.format = PA_SAMPLE_FLOAT32LE;
  } else if (request.bits == 16) {
    layout.format = PA_SAMPLE_S16LE;
  } else if (request.bits == 24) {
    layout.format = PA_SAMPLE_S24LE;
  } else {
    layout.format = PA_SAMPLE_S32LE;
  }
  return layout;
}

pa_channel_map channel_map_of(const StreamFormatRequest& request) {
  pa_channel_map map{};
  const auto channels = static_cast<unsigned>(request.channels);
  // Of the mask, only zero or non-zero matters here. The fallback also covers channel counts for
  // which the WAVEEX order has no map, so that the map is still filled.
  if (request.channel_mask == 0 || pa_channel_map_init_auto(&map, channels, PA_CHANNEL_MAP_WAVEEX) == nullptr) {
    pa_channel_map_init_extend(&map, channels, PA_CHANNEL_MAP_DEFAULT);
  }
  return map;
}

bool capture_role_triggers_interaction(const std::vector<ModuleInfo>& modules, std::string_view role) {
  for (const auto& module : modules) {
    if (module.name != "module-role-cork" && module.name != "module-role-ducking") continue;
    const auto args = parse_module_arguments(module.argument);
    if (!argument_flag(args, "global", false)) continue;
    auto roles = args.find("trigger_roles");
    // Without trigger_roles the list is taken as "phone": "global=1" alone matches the role
    // "phone", but "global=1 trigger_roles=music" does not. The conditional makes a temporary
    // string, which lives until role_listed returns.
    if (role_listed(roles == args.end() ? "phone" : roles->second, role)) return true;
  }
  return false;
}

std::vector<AudioEffect> echo_cancel_effects(const ModuleInfo& module) {
  const auto args = parse_module_arguments(module.argument);
  auto method_entry = args.find("aec_method");
  const std::string method = method_entry == args.end() ? "webrtc" : method_entry->second;
  auto tuning_entry = args.find("aec_args");
  // aec_args is itself a list of arguments inside one value, hence the second parse. For speex
  // with "agc=0" in it, noise suppression stays on by default and gain control is off.
  const auto tuning = parse_module_arguments(tuning_entry == args.end() ? "" : tuning_entry->second);

  bool noise = false;
  bool gain = false;
  if (method == "webrtc") {
    noise = argument_flag(tuning, "noise_suppression", true);
    gain = argument_flag(tuning, "analog_gain_control", true) || argument_flag(tuning, "digital_gain_control", false);
  } else if (method == "speex") {
    noise = argument_flag(tuning, "denoise", true);
    gain = argument_flag(tuning, "agc", true);
  }
  return {
      AudioEffect{AudioEffectKind::EchoCancellation, method != "null"},
      AudioEffect{AudioEffectKind::NoiseSuppression, noise},
      AudioEffect{AudioEffectKind::GainControl, gain},
  };
}

LayerStreamConfig layer_config_of(const pa_sample_spec& layout) {
  LayerStreamConfig config;
  config.sample_rate = layout.rate;
  config.channels = layout.channels;
  // Both 16-bit byte orders map to I16; every other encoding, 24-bit integers included, is offered
  // as F32.
  if (layout.format == PA_SAMPLE_S16LE || layout.format == PA_SAMPLE_S16BE) {
    config.format = LayerSampleFormat::I16;
    config.format_name = "i16";
  } else {
    config.format = LayerSampleFormat::F32;
    config.format_name = "f32";
  }
  return config;
}

pa_sample_spec layer_stream_layout(const LayerStreamConfig& config) {
  pa_sample_spec layout{};
  layout.rate = config.sample_rate;
  layout.channels = static_cast<std::uint8_t>(config.channels);
  layout.format = config.format == LayerSampleFormat::I16 ? PA_SAMPLE_S16LE : PA_SAMPLE_FLOAT32LE;
  return layout;
}

namespace {
constexpr std::int64_t kMaxClockDrift100ns = 100'000;  // 10 ms
constexpr std::int64_t kDriftSmoothing = 32;
constexpr std::int64_t kSlewDivisor = 2000;
}  // namespace

std::uint64_t StreamClock::by_position(std::uint64_t position) const {
  // Unsigned, so the position must not lie before the anchor. Whole seconds and the remainder are
  // scaled apart to keep the products small: 72000 frames at 48000 Hz give 10,000,000 + 5,000,000
  // units, or 1.5 s.
  const std::uint64_t frames = position - anchor_->position;
  return anchor_->time_100ns + frames / rate_ * 10'000'000U + frames % rate_ * 10'000'000U / rate_;
}

std::optional<std::uint64_t> StreamClock::date(std::uint64_t position, std::uint32_t frames, std::optional<std::uint64_t> estimate,
                                               bool discontinuity) {
  // A discontinuity drops the old anchor even when there is no estimate to set a new one; buffers
  // then stay undated until an estimate arrives.
  if (!anchor_ || discontinuity) {
    anchor_.reset();
    if (estimate) anchor_ = Anchor{*estimate, position, 0};
  }
  if (!anchor_) return std::nullopt;
  if (estimate) {
    // The unsigned difference turns negative in the cast when the estimate is earlier than the
    // counted time.
    const auto offset = static_cast<std::int64_t>(*estimate - by_position(position));
    // Smoothing keeps one jittery estimate from moving the clock: from a drift of 0, an offset of
    // 320,000 (32 ms) adds only 10,000 (1 ms).
    anchor_->drift_100ns += (offset - anchor_->drift_100ns) / kDriftSmoothing;
    if (anchor_->drift_100ns > kMaxClockDrift100ns || anchor_->drift_100ns < -kMaxClockDrift100ns) {
      const auto length_100ns = static_cast<std::int64_t>(static_cast<std::uint64_t>(frames) * 10'000'000U / rate_);
      // The correction is spread over many buffers: one of 10 ms is 100,000 units long and shifts
      // the clock by at most 50 units, or 5 µs.
      const std::int64_t step = std::clamp(anchor_->drift_100ns, -length_100ns / kSlewDivisor, length_100ns / kSlewDivisor);
      anchor_->time_100ns = static_cast<std::uint64_t>(static_cast<std::int64_t>(anchor_->time_100ns) + step);
      // The anchor has just moved by step, so later offsets shrink by as much; without this the
      // average would count the same drift again.
      anchor_->drift_100ns -= step;
    }
  }
  return by_position(position);
}

}  // namespace briva::platform::pulse

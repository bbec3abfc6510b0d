/*
 * Builds the relay address in two stages and keeps no state. relay_url_base checks the meeting id,
 * turns the backend base into a ws or wss base, appends the session's query and has the assembled
 * string parsed, so every error comes from this stage. relay_attempt_url only appends "&"
 * parameters, so it needs a base that already holds the "?".
 */
#include "transcription/relay_url.hpp"

#include "account/backend_config.hpp"
#include "history/recovery_paths.hpp"
#include "net/url_parts.hpp"

namespace briva::transcription {

namespace {
// Each hint percent-encoded, the "," between them kept: a hint can never
// add a parameter of its own to the query.
std::string encode_hints(std::string_view hints) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : hints) {
    // The unsigned byte keeps both nibbles within 0 to 15 for bytes above 0x7F, where a signed
    // char would index kHex with a negative number. "é", the bytes C3 A9, becomes "%C3%A9".
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                       c == '.' || c == '~' || c == ',';
    if (plain) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    }
  }
  return out;
}
}  // namespace

std::string websocket_base(std::string_view backend_base) {
  // backend_url drops trailing "/" characters before the path is added.
  std::string base = account::backend_url(std::string(backend_base), "");
  if (base.starts_with("https://")) return "wss://" + base.substr(8);
  if (base.starts_with("http://")) return "ws://" + base.substr(7);
  return "wss://" + base;
}

Result<std::string> relay_url_base(std::string_view backend_base, SttChannel channel, std::string_view meeting_id,
                                   std::string_view language_hints) {
  if (!history::is_valid_meeting_id(meeting_id)) return err("invalid meeting id");
  const std::string base = websocket_base(backend_base);
  // websocket_base puts a scheme in front on each of its paths, so find cannot miss here. The rest
  // still includes any path: a base without a host leaves nothing, or a string that starts with
  // "/", and is refused before the path below is added.
  const std::string authority = base.substr(base.find("://") + 3);
  if (authority.empty() || authority.starts_with('/')) return err("relay URL has no host");
  std::string url = base + "/api/stt?speaker=" + std::string(channel_letter(channel)) +
                    "&meeting_id=" + std::string(meeting_id) + "&languages=" + encode_hints(language_hints);
  if (channel == SttChannel::K) url += "&diarization=macos-v1&diarization_context=continuous-v1";
  url += "&timeline=capture-v2";
  auto parts = net::parse_url(url);
  if (!parts) return err("invalid relay URL");
  if (parts->scheme != "ws" && parts->scheme != "wss") return err("relay URL is not ws or wss");
  return url;
}

std::string relay_attempt_url(std::string_view url_base, std::string_view attempt_id, std::string_view generation_id,
                              const std::optional<std::string>& replay_of) {
  std::string url = std::string(url_base) + "&attempt_id=" + std::string(attempt_id) +
                    "&capture_generation=" + std::string(generation_id);
  if (replay_of) url += "&replay_of=" + *replay_of;
  return url;
}

}  // namespace briva::transcription

/*
 * Routes GLib's structured log messages into the program's own log. Once installed, the writer is
 * called by GLib with a message's level flags and fields; it picks out the text, domain and source
 * place, maps the level and hands all of it on in one call. Fields it does not know are ignored.
 */
#include "platform/native_log_bridge.hpp"

#include <glib.h>

#include <charconv>
#include <mutex>
#include <optional>
#include <string_view>

#include "logging/log.hpp"

namespace briva::platform {

namespace {

using log::Level;

// Messages logged without a domain come from GLib's own callers.
constexpr std::string_view kNoDomainTarget = "glib";

Level level_for(GLogLevelFlags flags) {
  // The flags are a bit mask that can carry other bits beside the level, so bits are tested, the
  // most severe first.
  if ((flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) != 0) return Level::Error;
  if ((flags & G_LOG_LEVEL_WARNING) != 0) return Level::Warn;
  if ((flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) != 0) return Level::Info;
  return Level::Debug;
}

// A field's value is NUL-terminated when its length is negative.
std::string_view field_text(const GLogField& field) {
  if (field.value == nullptr) return {};
  const char* text = static_cast<const char*>(field.value);
  return field.length < 0 ? std::string_view(text) : std::string_view(text, static_cast<std::size_t>(field.length));
}

std::optional<std::uint32_t> parse_line(std::string_view text) {
  std::uint32_t line = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), line);
  // The number must fill the whole text: "42" gives 42, while "42a" and an empty text give no
  // line.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return line;
}

GLogWriterOutput write_to_logging(GLogLevelFlags flags, const GLogField* fields, gsize count, gpointer /*user_data*/) {
  Level level = level_for(flags);
  std::string_view domain = kNoDomainTarget;
  std::optional<std::string_view> file;
  std::optional<std::uint32_t> line;
  std::string_view message;
  for (gsize i = 0; i < count; ++i) {
    std::string_view key = fields[i].key != nullptr ? std::string_view(fields[i].key) : std::string_view();
    if (key == "MESSAGE") {
      message = field_text(fields[i]);
    } else if (key == "GLIB_DOMAIN") {
      domain = field_text(fields[i]);
    } else if (key == "CODE_FILE") {
      file = field_text(fields[i]);
    } else if (key == "CODE_LINE") {
      line = parse_line(field_text(fields[i]));
    }
  }
  log::bridge_plain_log(level, domain, std::nullopt, file, line, std::string(message));
  // Tells GLib the message is dealt with, so it does not fall back to its default writer.
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void install_native_log_bridge() {
  // GLib allows its writer function to be set only once per program, so repeated calls here must
  // do nothing.
  static std::once_flag once;
  std::call_once(once, [] { g_log_set_writer_func(write_to_logging, nullptr, nullptr); });
}

}  // namespace briva::platform

/*
 * Wraps a plain log line in a structured event and dispatches it. The event's own target is the
 * fixed bridge target, and the line's origin survives only as a field.
 */
#include "logging/log.hpp"

namespace briva::log {

Event make_bridged_event(Level level, std::string_view origin_target, std::optional<std::string_view> module_path,
                         std::optional<std::string_view> file, std::optional<std::uint32_t> line, std::string message) {
  Event event{level, std::string(kBridgeTarget), {}};
  event.fields.emplace_back("message", std::move(message));
  event.fields.emplace_back("log.target", std::string(origin_target));
  if (module_path) event.fields.emplace_back("log.module_path", std::string(*module_path));
  if (file) event.fields.emplace_back("log.file", std::string(*file));
  if (line) event.fields.emplace_back("log.line", *line);
  return event;
}

void bridge_plain_log(Level level, std::string_view origin_target, std::optional<std::string_view> module_path,
                      std::optional<std::string_view> file, std::optional<std::uint32_t> line, std::string message) {
  // Tested before the event is built, to spare its allocations. The filter sees "log" and not the
  // origin, so "log=warn" limits bridged lines while "hyper=off" has no effect on them.
  if (!enabled(level, kBridgeTarget)) return;
  dispatch(make_bridged_event(level, origin_target, module_path, file, line, std::move(message)));
}

}  // namespace briva::log

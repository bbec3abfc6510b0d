/*
 * Parses filter directives and decides which events pass. Filter::parse turns comma-separated text
 * into directives, and enabled picks the most specific one that matches a target. filter_from puts
 * the default directives in place of absent or unparsable text, so a bad setting doesn't silence
 * logging.
 */
#include <algorithm>
#include <cctype>

#include "base/env.hpp"
#include "logging/log.hpp"

namespace briva::log {

namespace {

// The cast matters because isalnum is undefined for negative char values.
bool is_target_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == ':' || c == '-' || c == '.';
}

bool valid_target(std::string_view target) {
  return !target.empty() && std::all_of(target.begin(), target.end(), is_target_char);
}

// A level name, or "off" (leaving `level` empty); false for anything else.
bool parse_level_or_off(std::string_view text, std::optional<Level>& level) {
  level = parse_level(text);
  if (level) return true;
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower == "off";
}

// "a" matches "a" and "a::b", never "ab".
bool target_matches(std::string_view prefix, std::string_view target) {
  // An empty prefix is a directive without a target, so it matches every target.
  if (prefix.empty() || target == prefix) return true;
  return target.starts_with(prefix) && target.substr(prefix.size()).starts_with("::");
}

}  // namespace

// Splits at commas and trims each part. Empty text yields a filter with no directives, which is a
// valid result and not a failure.
std::optional<Filter> Filter::parse(std::string_view text) {
  std::vector<Directive> directives;
  while (true) {
    std::size_t comma = text.find(',');
    std::string entry = env::trim(text.substr(0, comma));
    if (!entry.empty()) {
      std::size_t eq = entry.find('=');
      Directive directive;
      // Without "=" the whole entry must be a level, so a bare target such as "hyper" fails the
      // parse.
      std::string level_text = entry;
      if (eq != std::string::npos) {
        directive.target = env::trim(std::string_view(entry).substr(0, eq));
        level_text = env::trim(std::string_view(entry).substr(eq + 1));
        // An "=" with nothing before it, as in "=info", is rejected here and not taken as a
        // default.
        if (!valid_target(directive.target)) return std::nullopt;
      }
      // One bad entry discards the whole text, including directives already read.
      if (!parse_level_or_off(level_text, directive.level)) return std::nullopt;
      directives.push_back(std::move(directive));
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return Filter(std::move(directives));
}

bool Filter::enabled(Level level, std::string_view target) const {
  const Directive* decider = nullptr;
  for (const Directive& directive : directives_) {
    // ">=": among equally long targets the later directive wins.
    if (target_matches(directive.target, target) && (decider == nullptr || directive.target.size() >= decider->target.size())) {
      decider = &directive;
    }
  }
  // The deciding directive has the last word, even when it is off. With "info,hyper=off", the
  // target "hyper::client" matches both, the longer "hyper" wins, and an error is rejected despite
  // the default.
  return decider != nullptr && decider->level && level >= *decider->level;
}

std::optional<Level> Filter::max_level() const {
  std::optional<Level> most_verbose;
  for (const Directive& directive : directives_) {
    // Lower values are more verbose, so the minimum is kept. "info,briva_assistant_lib=debug"
    // gives Debug, although that holds for one target tree only.
    if (directive.level && (!most_verbose || *directive.level < *most_verbose)) most_verbose = directive.level;
  }
  return most_verbose;
}

Filter filter_from(std::optional<std::string_view> value) {
  if (value) {
    if (auto parsed = Filter::parse(*value)) return std::move(*parsed);
  }
  auto fallback = Filter::parse(kDefaultFilter);
  return fallback ? std::move(*fallback) : Filter();
}

Filter filter_from_env() {
  auto value = env::get(kFilterEnvVar);
  return value ? filter_from(std::string_view(*value)) : filter_from(std::nullopt);
}

}  // namespace briva::log

#pragma once
// The back end's record of the two activation milestones of an account
// ("app_first_launch", "onboarding_completed"): for each (event, subject)
// pair the highest state reached, in `analytics_activation.json` of the
// configuration folder. A pair only ever moves up: pending < milestone <
// sent. The home page reconciles it with its own copy before reporting.
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/shell/app.hpp"

namespace briva::account {

inline constexpr std::string_view kActivationStoreFileName = "analytics_activation.json";
inline constexpr std::size_t kActivationStoreMaxPairs = 64;
inline constexpr std::size_t kActivationSubjectMaxBytes = 128;

// event name -> subject -> state name; both maps in byte order, as the file lists them.
struct ActivationStore {
  std::map<std::string, std::map<std::string, std::string>> entries;
};

// 1 "pending", 2 "milestone", 3 "sent"; 0 for anything else (none).
int activation_rank(std::string_view state);

// "unsupported activation event", "invalid activation subject",
// "unsupported activation state".
Status check_activation_event(std::string_view event);
Status check_activation_subject(std::string_view sub);
Status check_activation_state(std::string_view state);

std::size_t activation_pair_count(const ActivationStore& store);

// Makes room for a new pair: while the store holds the maximum or more,
// drops the first "pending" pair in key order, else the first "milestone",
// else the first of all.
void evict_for_new_activation_pair(ActivationStore& store);

// {"entries": {event: {subject: state}}}; other keys are ignored.
Result<ActivationStore> parse_activation_store(std::string_view text);
// Pretty, two-space indentation, no trailing newline.
Result<std::string> serialize_activation_store(const ActivationStore& store);

// The file in the configuration folder, which is created when missing:
// "app_config_dir: {}", "mkdir app_config_dir: {}".
Result<std::filesystem::path> activation_store_path(const shell::App& app);

// The stored state of the pair when it is one of the three names. A missing
// file reads as empty; an unreadable or damaged one too, with a WARN.
std::optional<std::string> read_activation_state(const std::filesystem::path& file, std::string_view event,
                                                 std::string_view sub);

// Raises the pair to `state` and rewrites the file atomically; a state that
// is not higher than the stored one changes nothing. The arguments must have
// been checked. Fails with "analytics_activation serialize failed: {}" or
// "analytics_activation atomic write failed: {}".
Status raise_activation_state(const std::filesystem::path& file, std::string_view event, std::string_view sub,
                              std::string_view state);

}  // namespace briva::account

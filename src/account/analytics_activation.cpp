/*
 * Keeps a small JSON file that records, for each event and subject, how far an activation has got,
 * and lets that state only move up in rank. Both reading and raising take the store lock and load
 * the file anew, so no copy is held in memory between calls. A raise compares ranks, makes room if
 * the pair is new, and replaces the file as a whole. The check functions validate event, subject
 * and state separately from these operations.
 */
#include "account/analytics_activation.hpp"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/json_shape.hpp"
#include "base/utf8_text.hpp"
#include "logging/log.hpp"
#include "platform/durable_file.hpp"

namespace briva::account {

namespace {

constexpr std::string_view kAnalyticsActivationTarget = "briva_assistant_lib::analytics_activation";
constexpr std::array<std::string_view, 2> kEvents = {"app_first_launch", "onboarding_completed"};
// The order carries meaning: activation_rank returns position plus one, so "pending" is 1,
// "milestone" 2 and "sent" 3. Reordering the list would change which raises are accepted.
constexpr std::array<std::string_view, 3> kStatesByRank = {"pending", "milestone", "sent"};

// Every load, lookup, change and write of the file runs under this lock.
std::mutex& store_lock() {
  static std::mutex lock;
  return lock;
}

// Code points of valid UTF-8.
template <class F>
void for_each_code_point(std::string_view text, F visit) {
  // The text must already be valid UTF-8: the length comes from the lead byte alone and the
  // following bytes are read without a bounds check. The bytes D0 96 give (0x10 << 6) | 0x16 =
  // 0x416.
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    std::uint32_t code = length == 1 ? lead : length == 2 ? (lead & 0x1Fu) : length == 3 ? (lead & 0x0Fu) : (lead & 0x07u);
    for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
    visit(code);
    i += length;
  }
}

std::filesystem::path temporary_of(const std::filesystem::path& file) {
  auto temporary = file;
  // Appending to the whole name keeps the temporary file in the target's directory, and so
  // normally on the same file system, which an atomic rename needs.
  temporary += ".tmp";
  return temporary;
}

// Missing is kept apart from Failed so that a file not yet created reads as empty without a
// warning.
enum class ReadOutcome { Missing, Read, Failed };

struct FileText {
  ReadOutcome outcome = ReadOutcome::Missing;
  std::string text;
  std::string error;
};

FileText read_file(const std::filesystem::path& file) {
  FileText result;
  std::FILE* stream = std::fopen(file.c_str(), "rb");
  if (stream == nullptr) {
    // Saved at once, because later library calls may change errno.
    const int code = errno;
    if (code == ENOENT) return result;
    result.outcome = ReadOutcome::Failed;
    result.error = std::generic_category().message(code);
    return result;
  }
  char buffer[8192];
  for (;;) {
    const std::size_t count = std::fread(buffer, 1, sizeof buffer, stream);
    result.text.append(buffer, count);
    // A short read means either end of file or an error; ferror tells them apart after the loop.
    if (count < sizeof buffer) break;
  }
  const bool failed = std::ferror(stream) != 0;
  // Read before fclose, which may overwrite errno. The value is used only when the stream reported
  // an error.
  const int code = errno;
  std::fclose(stream);
  if (failed) {
    result.outcome = ReadOutcome::Failed;
    result.error = std::generic_category().message(code);
    return result;
  }
  result.outcome = ReadOutcome::Read;
  return result;
}

// A damaged or unreadable file never blocks a command: it reads as empty.
ActivationStore load_store(const std::filesystem::path& file) {
  auto read = read_file(file);
  if (read.outcome == ReadOutcome::Missing) return {};
  if (read.outcome == ReadOutcome::Failed) {
    log::warn(kAnalyticsActivationTarget, "analytics_activation: read failed", {{"path", file.string()}, {"error", read.error}});
    return {};
  }
  auto parsed = parse_activation_store(read.text);
  if (!parsed) {
    log::warn(kAnalyticsActivationTarget, "analytics_activation: parse failed", {{"path", file.string()}, {"error", parsed.error()}});
    return {};
  }
  return std::move(*parsed);
}

// An event whose last subject goes is removed as well, so eviction leaves no empty groups in the
// file.
void erase_pair(ActivationStore& store, const std::string& event, const std::string& sub) {
  auto subjects = store.entries.find(event);
  if (subjects == store.entries.end()) return;
  subjects->second.erase(sub);
  if (subjects->second.empty()) store.entries.erase(subjects);
}

// The first pair in key order whose state is `state` (any state when empty).
std::optional<std::pair<std::string, std::string>> first_pair(const ActivationStore& store, std::string_view state) {
  for (const auto& [event, subjects] : store.entries)
    for (const auto& [sub, stored] : subjects)
      if (state.empty() || stored == state) return std::pair{event, sub};
  return std::nullopt;
}

}  // namespace

// Returns 0 for an unknown state, which ranks it below the known ones, so any known state can
// replace it.
int activation_rank(std::string_view state) {
  for (std::size_t i = 0; i < kStatesByRank.size(); ++i)
    if (kStatesByRank[i] == state) return static_cast<int>(i) + 1;
  return 0;
}

Status check_activation_event(std::string_view event) {
  for (auto known : kEvents)
    if (known == event) return {};
  return err("unsupported activation event");
}

Status check_activation_subject(std::string_view sub) {
  // The limit counts bytes, not characters. UTF-8 validity has to be settled here, before the
  // decoder below runs.
  if (sub.empty() || sub.size() > kActivationSubjectMaxBytes || !is_valid_utf8(sub)) return err("invalid activation subject");
  bool control = false;
  for_each_code_point(sub, [&](std::uint32_t code) {
    // Rejects 0x00 to 0x1F and 0x7F to 0x9F. The test is on code points, not bytes: the byte 0x96
    // inside the two-byte form of 0x416 is no control character.
    if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) control = true;
  });
  if (control) return err("invalid activation subject");
  return {};
}

Status check_activation_state(std::string_view state) {
  if (activation_rank(state) == 0) return err("unsupported activation state");
  return {};
}

std::size_t activation_pair_count(const ActivationStore& store) {
  std::size_t count = 0;
  for (const auto& [event, subjects] : store.entries) count += subjects.size();
  return count;
}

void evict_for_new_activation_pair(ActivationStore& store) {
  // Runs until the count is below the limit, leaving room for one more pair; a store two pairs
  // over the limit loses three.
  while (activation_pair_count(store) >= kActivationStoreMaxPairs) {
    // The least advanced pairs go first. Pairs that are "sent" or in an unknown state are dropped
    // only when no "pending" or "milestone" pair is left.
    auto victim = first_pair(store, "pending");
    if (!victim) victim = first_pair(store, "milestone");
    if (!victim) victim = first_pair(store, "");
    if (!victim) return;
    erase_pair(store, victim->first, victim->second);
  }
}

Result<ActivationStore> parse_activation_store(std::string_view text) {
  // Comes before the parse, so text nested too deeply never reaches the parser.
  if (!json_depth_within(text)) return err("nested too deeply");
  // The final false turns off exceptions; malformed text yields a discarded value instead, which
  // the next line tests.
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded()) return err("not JSON");
  if (!json.is_object()) return err("expected an object");
  auto entries = json.find("entries");
  if (entries == json.end()) return err("missing field `entries`");
  if (!entries->is_object()) return err("`entries` must be an object");
  ActivationStore store;
  for (const auto& [event, subjects] : entries->items()) {
    if (!subjects.is_object()) return err("entries of `" + event + "` must be an object");
    auto& kept = store.entries[event];
    for (const auto& [sub, state] : subjects.items()) {
      if (!state.is_string()) return err("state of `" + event + "`/`" + sub + "` must be a string");
      // States are kept as found, even unknown ones, so a later write of the file does not lose
      // them. One value of the wrong type, however, rejects the whole file.
      kept[sub] = state.get<std::string>();
    }
  }
  return store;
}

Result<std::string> serialize_activation_store(const ActivationStore& store) {
  nlohmann::json entries = nlohmann::json::object();
  for (const auto& [event, subjects] : store.entries) {
    nlohmann::json kept = nlohmann::json::object();
    for (const auto& [sub, state] : subjects) kept[sub] = state;
    entries[event] = std::move(kept);
  }
  nlohmann::json root = nlohmann::json::object();
  root["entries"] = std::move(entries);
  try {
    // dump throws when a string is not valid UTF-8; the catch turns that into an ordinary error
    // result.
    return root.dump(2);
  } catch (const nlohmann::json::exception& error) {
    return err(std::string("analytics_activation serialize failed: ") + error.what());
  }
}

Result<std::filesystem::path> activation_store_path(const shell::App& app) {
  auto dir = app.services().paths->app_config_dir();
  if (!dir) return err("app_config_dir: " + dir.error());
  std::error_code ec;
  // A directory that already exists is not an error here, so this can run on every call.
  std::filesystem::create_directories(*dir, ec);
  if (ec) return err("mkdir app_config_dir: " + ec.message());
  return *dir / kActivationStoreFileName;
}

std::optional<std::string> read_activation_state(const std::filesystem::path& file, std::string_view event,
                                                 std::string_view sub) {
  std::lock_guard lock(store_lock());
  const auto store = load_store(file);
  auto subjects = store.entries.find(std::string(event));
  if (subjects == store.entries.end()) return std::nullopt;
  auto stored = subjects->second.find(std::string(sub));
  // A state this code does not know is reported as absent.
  if (stored == subjects->second.end() || activation_rank(stored->second) == 0) return std::nullopt;
  return stored->second;
}

Status raise_activation_state(const std::filesystem::path& file, std::string_view event, std::string_view sub,
                              std::string_view state) {
  // Held from the load to the write; otherwise two raises at once could load the same contents and
  // the later write would undo the earlier one.
  std::lock_guard lock(store_lock());
  auto store = load_store(file);
  const std::string event_key(event);
  const std::string sub_key(sub);
  int current = 0;
  if (auto subjects = store.entries.find(event_key); subjects != store.entries.end())
    if (auto stored = subjects->second.find(sub_key); stored != subjects->second.end()) current = activation_rank(stored->second);
  // An equal or lower rank succeeds without touching the file: "milestone" (2) over a stored
  // "sent" (3) changes nothing. An unknown `state` has rank 0 and also ends here.
  if (activation_rank(state) <= current) return {};
  // Only a pair the store does not know yet (or holds in an unknown state,
  // which it then overwrites in place) may need room.
  const bool present = store.entries.contains(event_key) && store.entries[event_key].contains(sub_key);
  if (!present) evict_for_new_activation_pair(store);
  // Looked up afresh, since eviction may have removed the event's whole group; operator[] creates
  // it again if so.
  store.entries[event_key][sub_key] = std::string(state);
  auto text = serialize_activation_store(store);
  if (!text) return Error{text.error()};
  // On failure the caller gets an error, and as no copy stays in memory, the next call starts
  // again from what the file holds.
  if (auto written = platform::replace_file_atomically(file, temporary_of(file), *text); !written)
    return err("analytics_activation atomic write failed: " + written.error());
  return {};
}

}  // namespace briva::account

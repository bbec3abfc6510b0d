/*
 * Writes journals, runs their finalization and reads back what reached the fake backend and the
 * event observer. The constructor puts one registry over the faulty files and hands it to the app
 * before signing in; write_journal opens through that same registry, so tests write first and then
 * call finalize. Requests are read from the backend afterwards, while emitted events gather in a
 * list guarded by events_mutex.
 */
#include "finish_world.hpp"

#include <filesystem>

#include "history/recovery_journal.hpp"

namespace briva::testing {

using nlohmann::json;

// With count 2 and first_ms 500 the tokens lie at 500 and 600 ms. A count of 0 gives an empty
// array, not null.
json stream_tokens(const std::string& stream, int count, int first_ms) {
  json tokens = json::array();
  for (int n = 0; n < count; ++n) {
    tokens.push_back(json{{"event_id", stream + "-" + std::to_string(n)},
                          {"segment_id", stream + ":" + std::to_string(n)},
                          {"text", "word" + std::to_string(n)},
                          {"is_final", true},
                          {"recording_ms", first_ms + 100 * n}});
  }
  return tokens;
}

json frame_record(const std::string& stream, json tokens, std::optional<std::string> clear_revision) {
  return json{{"type", "frame"},
              {"channel", "K"},
              {"stream_id", stream},
              {"clear_revision", clear_revision ? json(*clear_revision) : json(nullptr)},
              {"tokens", std::move(tokens)}};
}

FinishWorld::FinishWorld() {
  // Before anything opens a journal: the registry over the faulty files.
  registry = std::make_shared<history::RecoveryRegistry>(
      history::RecoveryRegistryDeps{proxy.app().services().paths, proxy.store, io.io()});
  proxy.app().manage(registry);
  // Observing starts before sign_in, so events emitted while signing in are recorded too. The
  // callback holds this, so the world must stay at its address.
  proxy.app().observe_emits([this](const std::string&, const std::string& event, const shell::Json& payload) {
    std::lock_guard lock(events_mutex);
    emitted.emplace_back(event, json::parse(payload.dump()));
  });
  proxy.sign_in();
}

void FinishWorld::write_journal(const std::string& meeting_id, const std::vector<json>& records, const std::string& sub) {
  auto journal = history::open_recovery_journal(*registry, sub, meeting_id);
  if (!journal) throw std::runtime_error("journal not opened: " + journal.error());
  // The lock is held across the loop, so the records land one after another in the given order.
  auto locked = journal.value()->lock();
  for (const auto& record : records) {
    if (auto appended = history::append_recovery_record(*locked, record); !appended)
      throw std::runtime_error("record not appended: " + appended.error());
  }
}

bool FinishWorld::journal_file_exists(const std::string& meeting_id, const std::string& sub) {
  return std::filesystem::exists(proxy.journal_folder(sub) / (meeting_id + ".journal"));
}

history::FinalizeResult FinishWorld::finalize(const std::string& meeting_id, bool finish, history::FinalizeMode mode) {
  return run_task(proxy.app(), history::finalize_meeting_recovery(proxy.test.app, meeting_id, finish, mode));
}

std::string FinishWorld::finalize_text(const std::string& meeting_id, bool finish, history::FinalizeMode mode) {
  auto result = finalize(meeting_id, finish, mode);
  return result ? std::string() : result.failure().text;
}

std::vector<json> FinishWorld::uploads(const std::string& meeting_id) {
  std::vector<json> bodies;
  // Other methods on the same route are left out; the body is stored as text and parsed here.
  for (const auto& request : proxy.backend.requests("/api/meetings/" + meeting_id + "/recovery"))
    if (request["method"] == "POST") bodies.push_back(json::parse(request["body"].get<std::string>()));
  return bodies;
}

std::vector<std::pair<std::string, std::string>> FinishWorld::meeting_requests(const std::string& meeting_id) {
  std::vector<std::pair<std::string, std::string>> lines;
  for (const auto& request : proxy.backend.requests()) {
    const auto path = request["path"].get<std::string>();
    if (path.starts_with("/api/meetings/" + meeting_id)) lines.emplace_back(request["method"].get<std::string>(), path);
  }
  return lines;
}

std::vector<std::pair<std::string, json>> FinishWorld::events() {
  // Copies under the lock, so a caller can walk the result while the app goes on emitting.
  std::lock_guard lock(events_mutex);
  return emitted;
}

std::vector<std::string> FinishWorld::event_names() {
  std::vector<std::string> names;
  // events() takes the lock itself; std::mutex isn't recursive, so it must not be held here.
  for (const auto& [event, payload] : events()) names.push_back(event);
  return names;
}

}  // namespace briva::testing

#pragma once
// The world of the finish tests: the proxy tests' signed-in app and fake
// backend, a recovery registry over files whose writes can be made to
// fail, journals written through the journal API, and the events the app
// emitted.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "history/meeting_finalization.hpp"
#include "history/recovery_registry.hpp"
#include "journal_test_support.hpp"
#include "proxy_world.hpp"

namespace briva::testing {

inline const std::string kMeeting = "0b8e3c1a-5d2f-4e6a-9b1c-7d8e9f0a1b2c";
inline const std::string kOtherMeeting = "11111111-2222-4333-8444-555555555555";
inline const std::string kFirstStream = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
inline const std::string kSecondStream = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";

// `count` final tokens of a stream, "{stream}:{n}" segments, event ids
// "{stream}-{n}", 100 ms apart from `first_ms`.
nlohmann::json stream_tokens(const std::string& stream, int count, int first_ms = 0);
// A "frame" record of channel K carrying the tokens.
nlohmann::json frame_record(const std::string& stream, nlohmann::json tokens, std::optional<std::string> clear_revision = std::nullopt);

struct FinishWorld {
  FinishWorld();

  // Appends the records to the meeting's journal of `sub`, opening it.
  void write_journal(const std::string& meeting_id, const std::vector<nlohmann::json>& records, const std::string& sub = "user-1");
  bool journal_file_exists(const std::string& meeting_id, const std::string& sub = "user-1");
  history::FinalizeResult finalize(const std::string& meeting_id, bool finish, history::FinalizeMode mode);
  // The error text, "" on success.
  std::string finalize_text(const std::string& meeting_id, bool finish, history::FinalizeMode mode);

  // The recovery uploads received for the meeting, as parsed bodies.
  std::vector<nlohmann::json> uploads(const std::string& meeting_id);
  // (method, path) of every request to the meeting's routes.
  std::vector<std::pair<std::string, std::string>> meeting_requests(const std::string& meeting_id);
  // Emitted events as (event, payload).
  std::vector<std::pair<std::string, nlohmann::json>> events();
  std::vector<std::string> event_names();

  ProxyWorld proxy;
  TestIo io;
  std::shared_ptr<history::RecoveryRegistry> registry;
  std::mutex events_mutex;
  std::vector<std::pair<std::string, nlohmann::json>> emitted;
};

}  // namespace briva::testing

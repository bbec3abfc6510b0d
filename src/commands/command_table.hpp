#pragma once
// The table of named commands the pages call, and the dispatcher the shell
// hands every non-plugin call to. Arguments are extracted in each entry's
// fixed order, then the entry's window rule is applied, then the body runs:
// synchronous bodies on the main thread, asynchronous ones as tasks.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/async.hpp"
#include "records/command_context.hpp"

namespace briva::commands {

using records::CommandContext;
using records::Json;
using records::JsonResult;

enum class Mode { Sync, Async };

enum class Kind {
  Text, OptText, Bool, OptBool, U32, OptU32, U64, OptU64, Number, JsonValue, OptJson, OptTextList,
  OptRecord, OptRecordList, RecordList, Channel,
  // Read and checked as records; the value is kept as given.
  ShortcutTable, ShortcutContext,
  // Injected managed states.
  AppState, ClientSessionId, MeetingPromptState, TrayHomeActions, StartupClock,
};

struct Param {
  std::string_view key;  // camelCase argument key, or the field name of an injected state
  Kind kind;
};

// Rules applied to the caller's label after the arguments were read. Rules
// that depend on arguments or have side effects (startup phases, toggling
// the home window, the settings and meetings proxies) live in their bodies.
enum class WindowRule { Any, H, H2, M, MH, PH, PP, HR, SP, T, Q, S, A };

// Extracted arguments: values by key (an absent optional is null) and the
// page channel reference, if the entry takes one.
struct Args {
  Json values = Json::object();
  std::string channel_reference;

  const Json& at(std::string_view key) const;
  std::string text(std::string_view key) const;
  std::optional<std::string> opt_text(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::optional<bool> opt_bool(std::string_view key) const;
  std::uint64_t u64(std::string_view key) const;
  std::optional<std::uint64_t> opt_u64(std::string_view key) const;
  double number(std::string_view key) const;
};

using SyncBody = JsonResult (*)(records::CommandContext&, const Args&);
using AsyncBody = shell::Task<JsonResult> (*)(records::CommandContext, Args);

struct Entry {
  std::string_view name;
  Mode mode;
  WindowRule rule;
  std::vector<Param> params;
  SyncBody sync_body = nullptr;
  AsyncBody async_body = nullptr;
};

// The whole table, sorted by name.
std::span<const Entry> command_table();
// Exact, case-sensitive lookup; allocates nothing.
const Entry* find_command(std::string_view name);

// The refusal text of a rule for this caller, or nullopt when allowed.
std::optional<std::string> window_rule_refusal(WindowRule rule, std::string_view label);

// Extracts the entry's parameters in order; the first failure is the error.
Result<Args> extract_args(const Entry& entry, shell::App& app, const shell::InvokeRequest& request);

// The shell's command handler.
void invoke_handler(shell::App& app, shell::InvokeRequest request, shell::InvokeReply reply);

}  // namespace briva::commands

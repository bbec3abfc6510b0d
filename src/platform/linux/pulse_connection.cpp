/*
 * Turns the asynchronous PulseAudio client interface into blocking calls with deadlines. open()
 * connects, then each query starts an operation whose callback fills a struct on the caller's
 * stack, while finish() and run_until() turn the main loop until the operation ends. Callbacks run
 * only inside those turns, so there are no locks and a connection has to be used by one thread at
 * a time. Text handed to a callback lives only as long as that callback, which is why everything
 * is copied into the module's own structs. Two free functions parse module arguments and boolean
 * words.
 */
#include "platform/linux/pulse_connection.hpp"

#include <algorithm>
#include <cctype>
#include <climits>

namespace briva::platform::pulse {
namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point deadline_after(std::chrono::milliseconds timeout) { return Clock::now() + timeout; }

std::optional<std::string> optional_text(const char* text) {
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

// Collects the items of one list query until its end marker.
template <class Item>
struct ListQuery {
  std::vector<Item> items;
  bool done = false;
  bool failed = false;
};

// Works for sources and sinks alike. A device without an active port, or whose port cannot tell
// whether something is connected, counts as plugged in.
template <class Info>
bool port_unplugged(const Info* info) {
  return info->active_port != nullptr && info->active_port->available == PA_PORT_AVAILABLE_NO;
}

}  // namespace

std::uint64_t monotonic_now_100ns() {
  const auto since = Clock::now().time_since_epoch();
  // Whole units only, the remainder is dropped: 1,234,567 ns become 12,345.
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100);
}

// Every early return drops the only shared pointer, so the destructor cleans up whatever had been
// created by then, with the other members still null.
Result<std::shared_ptr<Connection>> Connection::open(std::chrono::milliseconds timeout) {
  std::shared_ptr<Connection> connection(new Connection());
  connection->mainloop_ = pa_mainloop_new();
  if (connection->mainloop_ == nullptr) return err(std::string(kConnectContext) + ": main loop unavailable");
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, kClientName);
  pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "briva-assistant");
  connection->context_ = pa_context_new_with_proplist(pa_mainloop_get_api(connection->mainloop_), kClientName, props);
  // The context keeps its own copy of the properties, so the list can go at once, whether or not
  // the context was created.
  pa_proplist_free(props);
  if (connection->context_ == nullptr) return err(std::string(kConnectContext) + ": context unavailable");
  // Never start a server of our own: the session's server or nothing.
  if (pa_context_connect(connection->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return err(std::string(kConnectContext) + ": " + connection->last_error());
  }
  pa_context* context = connection->context_;
  bool settled = false;
  // One deadline covers the whole handshake, however many states the context passes through.
  const auto deadline = deadline_after(timeout);
  while (!settled) {
    const auto state = pa_context_get_state(context);
    if (state == PA_CONTEXT_READY) {
      settled = true;
      break;
    }
    // The connecting, authorizing and naming states count as good and keep the loop going. Failed
    // and terminated ones end it with the server's reason.
    if (!PA_CONTEXT_IS_GOOD(state)) return err(std::string(kConnectContext) + ": " + connection->last_error());
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
    if (left <= 0) return err(std::string(kConnectContext) + ": timed out");
    // Prepare, poll and dispatch form one turn of the loop, in that order. The poll takes
    // microseconds and is capped at 100 ms: with 40 ms left it waits at most 40,000, with 3 s left
    // 100,000. The cap also keeps a long timeout within int range.
    if (pa_mainloop_prepare(connection->mainloop_, static_cast<int>(std::min<long long>(left, 100'000))) < 0 ||
        pa_mainloop_poll(connection->mainloop_) < 0 || pa_mainloop_dispatch(connection->mainloop_) < 0) {
      return err(std::string(kConnectContext) + ": main loop failed");
    }
  }
  return connection;
}

// The context goes before the loop because it was built on the loop's API. Both may be null after
// a failed open().
Connection::~Connection() {
  if (context_ != nullptr) {
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  if (mainloop_ != nullptr) pa_mainloop_free(mainloop_);
}

// Anything but the ready state counts as broken, including one that is still connecting, so this
// is meaningful only after open() has succeeded.
bool Connection::broken() const { return pa_context_get_state(context_) != PA_CONTEXT_READY; }

std::string Connection::last_error() const {
  if (context_ == nullptr) return "no context";
  return pa_strerror(pa_context_errno(context_));
}

// The condition is tested before the connection and the deadline, so a result delivered by the
// last dispatch still counts even if the connection dropped in that same turn.
Status Connection::run_until(const std::function<bool()>& done, Clock::time_point deadline, std::string_view what) {
  while (!done()) {
    if (broken()) return err(std::string(what) + ": " + last_error());
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
    if (left <= 0) return err(std::string(what) + ": timed out");
    if (pa_mainloop_prepare(mainloop_, static_cast<int>(std::min<long long>(left, 100'000))) < 0 ||
        pa_mainloop_poll(mainloop_) < 0 || pa_mainloop_dispatch(mainloop_) < 0) {
      return err(std::string(what) + ": main loop failed");
    }
  }
  return {};
}

// Takes over the operation's reference. A null operation means the request could not even be
// issued. Success says only that the operation is no longer running, which includes having been
// cancelled, so callers judge the outcome by what their callback recorded.
Status Connection::finish(pa_operation* operation, std::string_view what) {
  if (operation == nullptr) return err(std::string(what) + ": " + last_error());
  Status waited = run_until([&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; },
                            deadline_after(kServerTimeout), what);
  // After a timeout or a broken connection the operation may still be pending with a pointer into
  // the caller's stack. Cancelling guarantees that its callback never fires later; for a finished
  // operation it changes nothing.
  pa_operation_cancel(operation);
  pa_operation_unref(operation);
  return waited;
}

void Connection::pump() {
  // A bounded number of rounds: a flood of events never holds the caller.
  for (int round = 0; round < 32; ++round) {
    // Zero means nothing was pending and a negative value means the loop failed or was told to
    // quit. Both end the pumping quietly.
    if (pa_mainloop_iterate(mainloop_, 0, nullptr) <= 0) break;
  }
}

// A null info from the server leaves the texts empty, and missing single fields likewise become
// empty strings.
Result<ServerInfo> Connection::server_info() {
  struct Query {
    ServerInfo info;
    bool done = false;
  } query;
  auto on_info = [](pa_context*, const pa_server_info* info, void* userdata) {
    auto* q = static_cast<Query*>(userdata);
    if (info != nullptr) {
      q->info.server_name = info->server_name != nullptr ? info->server_name : "";
      q->info.server_version = info->server_version != nullptr ? info->server_version : "";
      q->info.default_sink = info->default_sink_name != nullptr ? info->default_sink_name : "";
      q->info.default_source = info->default_source_name != nullptr ? info->default_source_name : "";
    }
    q->done = true;
  };
  Status finished = finish(pa_context_get_server_info(context_, on_info, &query), "server info");
  if (!finished) return err(finished.error());
  return query.info;
}

// The callback appends one item per source until eol is non-zero. A negative eol marks a failed
// listing, and the items gathered so far are then discarded in favour of an error.
Result<std::vector<SourceInfo>> Connection::sources() {
  ListQuery<SourceInfo> query;
  auto on_item = [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* q = static_cast<ListQuery<SourceInfo>*>(userdata);
    if (eol != 0) {
      q->failed = eol < 0;
      q->done = true;
      return;
    }
    SourceInfo item;
    item.index = info->index;
    item.name = info->name != nullptr ? info->name : "";
    item.description = optional_text(info->description);
    item.layout = info->sample_spec;
    // The server gives PA_INVALID_INDEX for a source that is not a monitor, so any real sink index
    // here means it records what that sink plays.
    item.is_monitor = info->monitor_of_sink != PA_INVALID_INDEX;
    item.unplugged = port_unplugged(info);
    item.owner_module = info->owner_module;
    q->items.push_back(std::move(item));
  };
  Status finished = finish(pa_context_get_source_info_list(context_, on_item, &query), "list sources");
  if (!finished) return err(finished.error());
  if (query.failed) return err("list sources: " + last_error());
  return std::move(query.items);
}

// Follows the same collecting scheme as sources(). The name of the monitor source is kept because
// recording from it yields what this sink plays.
Result<std::vector<SinkInfo>> Connection::sinks() {
  ListQuery<SinkInfo> query;
  auto on_item = [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto* q = static_cast<ListQuery<SinkInfo>*>(userdata);
    if (eol != 0) {
      q->failed = eol < 0;
      q->done = true;
      return;
    }
    SinkInfo item;
    item.index = info->index;
    item.name = info->name != nullptr ? info->name : "";
    item.description = optional_text(info->description);
    item.layout = info->sample_spec;
    item.monitor_source = info->monitor_source_name != nullptr ? info->monitor_source_name : "";
    item.unplugged = port_unplugged(info);
    item.owner_module = info->owner_module;
    q->items.push_back(std::move(item));
  };
  Status finished = finish(pa_context_get_sink_info_list(context_, on_item, &query), "list sinks");
  if (!finished) return err(finished.error());
  if (query.failed) return err("list sinks: " + last_error());
  return std::move(query.items);
}

// The argument text is stored unparsed; parse_module_arguments() can split it into keys and
// values.
Result<std::vector<ModuleInfo>> Connection::modules() {
  ListQuery<ModuleInfo> query;
  auto on_item = [](pa_context*, const pa_module_info* info, int eol, void* userdata) {
    auto* q = static_cast<ListQuery<ModuleInfo>*>(userdata);
    if (eol != 0) {
      q->failed = eol < 0;
      q->done = true;
      return;
    }
    q->items.push_back(ModuleInfo{info->index, info->name != nullptr ? info->name : "",
                                  info->argument != nullptr ? info->argument : ""});
  };
  Status finished = finish(pa_context_get_module_info_list(context_, on_item, &query), "list modules");
  if (!finished) return err(finished.error());
  if (query.failed) return err("list modules: " + last_error());
  return std::move(query.items);
}

Result<std::vector<SinkInputInfo>> Connection::sink_inputs() {
  ListQuery<SinkInputInfo> query;
  auto on_item = [](pa_context*, const pa_sink_input_info* info, int eol, void* userdata) {
    auto* q = static_cast<ListQuery<SinkInputInfo>*>(userdata);
    if (eol != 0) {
      q->failed = eol < 0;
      q->done = true;
      return;
    }
    // Keeps the module that owns the stream and the sink it currently plays to, both as server
    // indexes.
    q->items.push_back(SinkInputInfo{info->index, info->owner_module, info->sink});
  };
  Status finished = finish(pa_context_get_sink_input_info_list(context_, on_item, &query), "list sink inputs");
  if (!finished) return err(finished.error());
  if (query.failed) return err("list sink inputs: " + last_error());
  return std::move(query.items);
}

// Can fail in two ways: the wait itself fails, or the server answers that it refused the move. The
// outcome starts as false, so an operation that ends without its callback also counts as a
// failure.
Status Connection::move_sink_input(std::uint32_t sink_input, const std::string& sink_name) {
  struct Outcome {
    bool success = false;
  } outcome;
  auto on_done = [](pa_context*, int success, void* userdata) { static_cast<Outcome*>(userdata)->success = success != 0; };
  Status finished =
      finish(pa_context_move_sink_input_by_name(context_, sink_input, sink_name.c_str(), on_done, &outcome), "move sink input");
  if (!finished) return finished;
  if (!outcome.success) return err("move sink input: " + last_error());
  return {};
}

// Reads one key after another, each with an optional value. A word without '=' gets an empty
// value, a repeated key keeps its last value, and an unclosed quote takes the rest of the text.
// For example "rate=48000 name='x y' flag" gives rate "48000", name "x y" and flag "".
std::map<std::string, std::string> parse_module_arguments(std::string_view text) {
  std::map<std::string, std::string> result;
  std::size_t at = 0;
  // The cast matters because isspace is undefined for negative char values, which bytes outside
  // ASCII can be.
  auto skip_space = [&] {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])) != 0) ++at;
  };
  while (true) {
    skip_space();
    if (at >= text.size()) break;
    std::size_t key_start = at;
    while (at < text.size() && text[at] != '=' && std::isspace(static_cast<unsigned char>(text[at])) == 0) ++at;
    std::string key(text.substr(key_start, at - key_start));
    std::string value;
    if (at < text.size() && text[at] == '=') {
      ++at;
      if (at < text.size() && (text[at] == '\'' || text[at] == '"')) {
        const char quote = text[at++];
        while (at < text.size() && text[at] != quote) {
          // A backslash makes the next character literal, so 'it\'s' yields it's and the inner
          // quote does not end the value. A backslash at the very end of the text is kept as it
          // is.
          if (text[at] == '\\' && at + 1 < text.size()) ++at;
          value.push_back(text[at++]);
        }
        // Steps over the closing quote, if there was one.
        if (at < text.size()) ++at;
      } else {
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])) == 0) {
          if (text[at] == '\\' && at + 1 < text.size()) ++at;
          value.push_back(text[at++]);
        }
      }
    }
    // Text such as "=x" has no key and is dropped, but its characters are already consumed, so the
    // loop still advances.
    if (!key.empty()) result[key] = value;
  }
  return result;
}

// Case is ignored. Unknown words, the empty text included, give nullopt, which lets a caller tell
// them from a real false.
std::optional<bool> parse_boolean(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "1" || lower == "y" || lower == "yes" || lower == "true" || lower == "on") return true;
  if (lower == "0" || lower == "n" || lower == "no" || lower == "false" || lower == "off") return false;
  return std::nullopt;
}

}  // namespace briva::platform::pulse

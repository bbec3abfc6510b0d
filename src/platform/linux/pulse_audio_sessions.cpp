// Audio sessions on the sound server: capture sessions are its source
// outputs, render sessions its sink inputs; a session is active while its
// stream is not corked, and it belongs to the process its client names.
#include <charconv>
#include <string>

#include "platform/audio_sessions.hpp"
#include "platform/linux/pulse_connection.hpp"

namespace briva::platform {

namespace {

// Gives nullopt when the property list or the entry is missing or empty, or when the text is not
// entirely a decimal number that fits 32 bits.
std::optional<std::uint32_t> stream_process_id(const pa_proplist* props) {
  const char* text = props != nullptr ? pa_proplist_gets(props, PA_PROP_APPLICATION_PROCESS_ID) : nullptr;
  if (text == nullptr || *text == '\0') return std::nullopt;
  const std::string_view view(text);
  std::uint32_t pid = 0;
  auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), pid);
  if (ec != std::errc() || end != view.data() + view.size()) return std::nullopt;
  return pid;
}

// Filled by the list callbacks through a raw pointer while it lives on the stack of sessions().
// finish() cancels the operation before returning, so no callback can reach it afterwards.
struct SessionQuery {
  std::vector<AudioSession> sessions;
  bool failed = false;
  bool done = false;
};

// Serves both stream kinds, since their info structs share the field names used here. The server
// calls it once per stream with eol 0, then a last time with a positive value at the end or a
// negative one on error, when info must not be read.
template <class Info>
void on_stream(const Info* info, int eol, SessionQuery& query) {
  if (eol != 0) {
    query.failed = eol < 0;
    query.done = true;
    return;
  }
  // A stream without a process id cannot be attributed to anyone.
  auto pid = stream_process_id(info->proplist);
  if (!pid) return;
  query.sessions.push_back(AudioSession{*pid, info->corked == 0, std::to_string(info->index)});
}

class PulseAudioSessions final : public AudioSessionSource {
 public:
  explicit PulseAudioSessions(std::shared_ptr<pulse::Connection> connection) : connection_(std::move(connection)) {}

  // Starts the list request that fits the flow, then drives the connection until the callbacks
  // have filled the query. It blocks, for up to the server timeout.
  Result<std::vector<AudioSession>> sessions(AudioFlow flow) override {
    SessionQuery query;
    pa_operation* operation = nullptr;
    const char* what = nullptr;
    if (flow == AudioFlow::Capture) {
      what = "list source outputs";
      // Lambdas without captures convert to the C callback type, so the query has to travel as
      // userdata.
      operation = pa_context_get_source_output_info_list(
          connection_->context(),
          [](pa_context*, const pa_source_output_info* info, int eol, void* userdata) {
            on_stream(info, eol, *static_cast<SessionQuery*>(userdata));
          },
          &query);
    } else {
      what = "list sink inputs";
      operation = pa_context_get_sink_input_info_list(
          connection_->context(),
          [](pa_context*, const pa_sink_input_info* info, int eol, void* userdata) {
            on_stream(info, eol, *static_cast<SessionQuery*>(userdata));
          },
          &query);
    }
    if (auto finished = connection_->finish(operation, what); !finished) return err(finished.error());
    // A wait also succeeds when the operation was cancelled, in which case no end marker arrived.
    // Checking done keeps a partial list from passing as a complete one.
    if (query.failed || !query.done) return err(std::string(what) + ": " + connection_->last_error());
    // The explicit move is needed because a member of a local is not moved on return by itself.
    return std::move(query.sessions);
  }

 private:
  std::shared_ptr<pulse::Connection> connection_;
};

}  // namespace

// Connects up front, so an unreachable server is reported here and not at the first query. The
// source then keeps that one connection for all its queries.
Result<std::unique_ptr<AudioSessionSource>> open_audio_session_source() {
  auto connection = pulse::Connection::open();
  if (!connection) return err(connection.error());
  return std::unique_ptr<AudioSessionSource>(new PulseAudioSessions(std::move(*connection)));
}

// There is no per-thread state to set up here, so both hooks do nothing.
Status initialize_audio_session_thread() { return {}; }
void uninitialize_audio_session_thread() {}

}  // namespace briva::platform

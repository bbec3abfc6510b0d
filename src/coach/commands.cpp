/*
 * Runs the coach command from the page's extracted JSON to the end of the request. The values
 * become an owned argument record, the channel reference becomes a sink for answer events, and
 * both go with a fresh set of services to run_coach_stream. What the coach says travels through
 * the sink, while the command's own result is null or one failure text.
 */
#include "coach/commands.hpp"

#include "account/auth_runtime.hpp"
#include "account/backend_config.hpp"
#include "platform/shell/page_channel.hpp"

namespace briva::coach {

CoachServices coach_services(shell::App& app) {
  CoachServices services;
  services.http = account::auth_runtime(app)->deps.http;
  services.base_url = account::backend_base_url();
  // The token callback may outlive the app, so it holds a weak reference and does not keep the app
  // alive. A call made after closing ends as a transient token failure.
  std::weak_ptr<shell::App> weak = app.shared_from_this();
  services.access_token = [weak]() -> shell::Task<account::AccessTokenResult> {
    auto alive = weak.lock();
    if (!alive) co_return account::TokenFailure::make_transient("application closed");
    co_return co_await account::ensure_access_token(*alive);
  };
  services.clock = std::make_shared<SteadyCoachClock>();
  return services;
}

CoachStreamArgs read_coach_stream_args(const shell::Json& values) {
  // Required keys go through `at`, so a missing one throws instead of becoming an empty text. The
  // optional readers below treat an absent key and an explicit null alike.
  auto text = [&](const char* key) { return values.at(key).get<std::string>(); };
  auto opt_text = [&](const char* key) -> std::optional<std::string> {
    auto it = values.find(key);
    if (it == values.end() || it->is_null()) return std::nullopt;
    return it->get<std::string>();
  };
  auto opt = [&](const char* key) -> const shell::Json* {
    auto it = values.find(key);
    return it == values.end() || it->is_null() ? nullptr : &*it;
  };
  CoachStreamArgs args;
  args.button = text("button");
  args.transcript = text("transcript");
  args.user_mode = text("userMode");
  args.freeform_text = opt_text("freeformText");
  if (auto* hints = opt("sttLanguageHints")) args.stt_language_hints = hints->get<std::vector<std::string>>();
  if (auto* history = opt("chatHistory")) args.chat_history = *history;
  if (auto* smart = opt("smart")) args.smart = smart->get<bool>();
  args.image_b64 = opt_text("imageB64");
  args.profile_id = opt_text("profileId");
  args.diagnostic_session_id = opt_text("diagnosticSessionId");
  args.client_request_id = text("clientRequestId");
  args.latest_k_event_id = opt_text("latestKEventId");
  if (auto* sequence = opt("contextSequence")) args.context_sequence = sequence->get<std::uint64_t>();
  args.context_contract = opt_text("contextContract");
  if (auto* complete = opt("contextComplete")) args.context_complete = complete->get<bool>();
  return args;
}

shell::Task<records::JsonResult> coach_stream(records::CommandContext ctx, shell::Json values, std::string channel_reference) {
  // The record copies each value out of the JSON, which is why the JSON can be dropped before the
  // first wait.
  auto args = read_coach_stream_args(values);
  values = nullptr;  // the transcript may be large: keep one copy
  auto state = ctx.app->try_state<records::AppState>();
  auto session = ctx.app->try_state<records::ClientSessionId>();
  auto channel = shell::PageChannel::from_reference(ctx.app, ctx.window_label, channel_reference);
  // An unusable channel ends the command here, before any services are made or a request is
  // started.
  if (!channel) co_return Error{channel.error()};
  // The sink holds the channel itself, so it can still send after this function's local `channel`
  // is gone.
  CoachEventSink sink = [page = channel.value()](shell::Json message) { return page->send(std::move(message)); };
  auto services = coach_services(*ctx.app);
  auto running = run_coach_stream(std::move(services), std::move(args), state, session->value, std::move(sink));
  auto finished = co_await std::move(running);
  if (!finished) co_return Error{finished.error()};
  co_return records::Json(nullptr);
}

}  // namespace briva::coach

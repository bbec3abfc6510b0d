#pragma once
// The end-of-stream drain: "InputAudioEnd", then the relay's last results
// until the stream's terminal frame, so that every word reaches the journal
// and the windows and the stream's persistence is proven before the close.
#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "net/websocket_client.hpp"
#include "platform/shell/async.hpp"
#include "transcription/relay_connection.hpp"
#include "transcription/relay_stream.hpp"

namespace briva::transcription {

inline constexpr std::string_view kInputAudioEnd = "InputAudioEnd";
inline constexpr std::chrono::seconds kDrainWindow{30};
inline constexpr std::string_view kEmptyReceiptContradicted = "STT empty receipt contradicts observed results";
inline constexpr std::string_view kDrainPersistenceFailed = "transcript persistence failed";
inline constexpr std::string_view kDrainTimedOut = "Soniox EOS drain timed out before finished";
inline constexpr std::string_view kDrainStreamEnded = "Soniox stream ended before finished";

// Whether the drained attempt produced transcript.
enum class EosOutcome { Empty, WithResults };

// Why a drain failed, by kind: the transport (tolerated after an idle drain
// when the journal already holds the transcript), the provider's "error"
// frame (a service failure), or anything else.
struct DrainFailure {
  enum class Kind { Transport, Service, Plain };
  Kind kind = Kind::Plain;
  std::string message;
  bool text_persisted = false;  // Service
};

using DrainResult = std::variant<EosOutcome, DrainFailure>;

// The frame-by-frame part of the drain, without waits.
class EosDrain {
 public:
  // `attempt_id` when receipts are enabled on the stream.
  EosDrain(RelayStream& stream, std::optional<std::string> attempt_id);
  // One read of the socket; a result once the drain is over.
  std::optional<DrainResult> handle(const net::WsIncoming& incoming);
  // The window passed without a terminal frame.
  DrainResult timed_out(std::string_view message);
  bool saw_text() const { return saw_text_; }

 private:
  std::optional<DrainResult> handle_frame(const nlohmann::json& frame);
  std::string speaker() const;

  RelayStream& stream_;
  std::optional<std::string> attempt_id_;
  bool saw_text_ = false;
};

// The drain's delta events: the live token delta without the emit time,
// and the terminal one for "finished" (finished true) or "error" (false).
nlohmann::json drain_token_delta(const nlohmann::json& frame, SttChannel channel, std::uint64_t session_seq);
nlohmann::json drain_terminal_delta(const nlohmann::json& frame, SttChannel channel, std::uint64_t session_seq, bool finished);

// One message within 5 s: "STT WebSocket send timed out" or
// "STT WebSocket send failed: {}".
shell::Task<Status> send_ws_with_timeout(RelayConnection& connection, RelayConnection::Outgoing kind, std::string text);

// Sends "InputAudioEnd" and reads until the terminal frame, at most
// `window` after the send.
shell::Task<DrainResult> drain_stream_eos(RelayConnection& connection, RelayStream& stream, std::optional<std::string> attempt_id,
                                          std::chrono::milliseconds window);

}  // namespace briva::transcription

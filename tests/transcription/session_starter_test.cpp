#include "transcription/session_starter.hpp"

#include <gtest/gtest.h>

#include "audio/speech_queue.hpp"
#include "base/single_broadcast.hpp"

namespace briva::transcription {
namespace {

TEST(SessionStarterTest, TheEndKeepsItsKindForThePipeline) {
  EXPECT_EQ(to_pipeline_result(std::nullopt), std::nullopt);

  auto service = to_pipeline_result(SessionError{SessionError::Kind::ServiceFailure, std::string(kServiceFailureText), true});
  ASSERT_TRUE(service);
  ASSERT_TRUE(std::holds_alternative<meeting::SttServiceFailure>(service->kind));
  EXPECT_TRUE(std::get<meeting::SttServiceFailure>(service->kind).text_persisted);
  EXPECT_EQ(service->message, kServiceFailureText);

  auto buffer = to_pipeline_result(
      SessionError{SessionError::Kind::ReconnectBufferFailure, "STT reconnect buffer reached 45 seconds without a persistence ACK", false});
  ASSERT_TRUE(buffer);
  ASSERT_TRUE(std::holds_alternative<meeting::SttReconnectBufferFailure>(buffer->kind));
  EXPECT_FALSE(std::get<meeting::SttReconnectBufferFailure>(buffer->kind).text_persisted);

  auto plain = to_pipeline_result(SessionError::plain(std::string(kUnacknowledgedStream)));
  ASSERT_TRUE(plain);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(plain->kind));
  EXPECT_EQ(plain->full_text(), kUnacknowledgedStream);
}

TEST(SessionStarterTest, TheSessionTakesTheCapturesTransportAndMeetingCell) {
  auto [transport_tx, transport_rx] = make_single_broadcast<audio::SttTransport>();
  auto cell = std::make_shared<WriteOnceCell<std::string>>();
  auto [items_tx, items_rx] = audio::make_speech_queue();
  auto inputs = relay_session_inputs(meeting::SttSessionInputs{nullptr, "ru,en", std::move(items_rx), cell, std::move(transport_rx),
                                                               nullptr, nullptr, audio::SttChannel::K});
  EXPECT_EQ(inputs.channel, SttChannel::K);
  EXPECT_EQ(inputs.language_hints, "ru,en");
  EXPECT_EQ(inputs.meeting_id_cell, cell);
  ASSERT_TRUE(inputs.stt_transport);
  (void)transport_tx.publish(audio::SttTransport::Relay);
  EXPECT_EQ(inputs.stt_transport->recv(), audio::SttTransport::Relay);
}

}  // namespace
}  // namespace briva::transcription

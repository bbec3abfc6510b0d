/*
 * Checks the two conversions between a session and the meeting pipeline: how a session's end
 * becomes a pipeline result, and how the pipeline's inputs become session inputs whose wait yields
 * the meeting id. The wait test runs the coroutine on a local io_context after the transport was
 * either published or dropped.
 */
#include "transcription/session_starter.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "audio/speech_queue.hpp"
#include "base/single_broadcast.hpp"

namespace briva::transcription {
namespace {

TEST(SessionStarterTest, TheEndKeepsItsKindForThePipeline) {
  EXPECT_EQ(to_pipeline_result(std::nullopt), std::nullopt);

  // The kind picks the variant alternative, and the message and the persisted flag must travel
  // with it: the flag is read from inside the alternative.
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

  // A plain error has no kind of its own, so it maps to monostate, where there is no persisted
  // flag to read.
  auto plain = to_pipeline_result(SessionError::plain(std::string(kUnacknowledgedStream)));
  ASSERT_TRUE(plain);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(plain->kind));
  EXPECT_EQ(plain->full_text(), kUnacknowledgedStream);
}

// The session's wait for its meeting, run to its end on a private runtime.
std::optional<std::string> awaited_meeting(SessionInputs& inputs) {
  boost::asio::io_context ioc;
  // The starting text matches neither expected outcome, so a handler that never ran cannot pass
  // for a nullopt meeting.
  std::optional<std::string> meeting = "unset";
  boost::asio::co_spawn(ioc, inputs.await_relay_meeting(), [&](std::exception_ptr failure, std::optional<std::string> got) {
    EXPECT_FALSE(failure);
    meeting = std::move(got);
  });
  ioc.run();
  return meeting;
}

TEST(SessionStarterTest, TheSessionWaitsForTheRelayAndReadsTheCapturesMeeting) {
  struct Case {
    bool publish;
    std::optional<std::string> meeting;
  };
  for (const Case& c : {Case{true, "4d1f0a9e-2b3c-4d5e-8f60-718293a4b5c6"}, Case{false, std::nullopt}}) {
    auto [transport_tx, transport_rx] = make_single_broadcast<audio::SttTransport>();
    auto cell = std::make_shared<WriteOnceCell<std::string>>();
    auto [items_tx, items_rx] = audio::make_speech_queue();
    auto inputs = relay_session_inputs(meeting::SttSessionInputs{nullptr, "ru,en", std::move(items_rx), cell, std::move(transport_rx),
                                                                 nullptr, nullptr, audio::SttChannel::K});
    EXPECT_EQ(inputs.channel, SttChannel::K);
    EXPECT_EQ(inputs.language_hints, "ru,en");
    // The meeting id goes into the cell before the transport is published, so a wait that the
    // publish ends can read it at once.
    if (c.publish) {
      (void)cell->set("4d1f0a9e-2b3c-4d5e-8f60-718293a4b5c6");
      (void)transport_tx.publish(audio::SttTransport::Relay);
    } else {
      // The capture never bound its meeting: the transport is withdrawn.
      auto withdrawn = std::move(transport_tx);
    }
    EXPECT_EQ(awaited_meeting(inputs), c.meeting);
  }
}

}  // namespace
}  // namespace briva::transcription

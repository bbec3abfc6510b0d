#include "transcription/session_starter.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace briva::transcription

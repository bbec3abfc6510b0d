/*
 * Pins down the small rules a session uses when a stream ends: reading numeric settings from the
 * environment, spacing reconnects, and sorting and labelling end reasons. The functions are called
 * directly with fixed inputs. Only the last backoff check draws real random numbers, so it tests a
 * range and not a value.
 */
#include "transcription/end_reasons.hpp"

#include <gtest/gtest.h>

namespace briva::transcription {
namespace {

using namespace std::chrono_literals;

TEST(EndReasonsTest, ParseEnvNumbers) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> expected;
  };
  // Surrounding whitespace and a single leading plus are accepted. The largest 64-bit value
  // parses, and one above it gives no value instead of wrapping round.
  const Case cases[] = {{" 250 ", 250},  {"+7", 7},          {"-1", std::nullopt}, {"1e3", std::nullopt},
                        {"", std::nullopt}, {"+", std::nullopt}, {"++7", std::nullopt}, {"18446744073709551616", std::nullopt},
                        {"18446744073709551615", 18446744073709551615ULL}, {"\t40000\n", 40000}};
  for (const auto& c : cases) EXPECT_EQ(parse_env_u64(c.text), c.expected) << '"' << c.text << '"';
}

TEST(EndReasonsTest, EnvFallsBackToTheDefault) {
  ::setenv("BRIVA_TEST_ENV_U64", "nope", 1);
  EXPECT_EQ(env_u64_or("BRIVA_TEST_ENV_U64", 600), 600u);
  ::setenv("BRIVA_TEST_ENV_U64", "\xff\xfe", 1);
  EXPECT_EQ(env_u64_or("BRIVA_TEST_ENV_U64", 600), 600u);
  ::setenv("BRIVA_TEST_ENV_U64", " 250 ", 1);
  EXPECT_EQ(env_u64_or("BRIVA_TEST_ENV_U64", 600), 250u);
  ::unsetenv("BRIVA_TEST_ENV_U64");
  EXPECT_EQ(env_u64_or("BRIVA_TEST_ENV_U64", 600), 600u);
}

TEST(EndReasonsTest, BackoffDoublesToFifteenSecondsAndJitterStaysInItsHalf) {
  EXPECT_EQ(next_backoff(8s), 15s);
  EXPECT_EQ(next_backoff(500ms), 1s);
  // The base is capped first, then half of it is fixed and half scaled by the random number: 20 s
  // becomes 15 s, and 7.5 s + 0.0 * 7.5 s = 7.5 s. For 2 s and 0.5 it is 1 s + 0.5 s.
  EXPECT_EQ(jittered_backoff(20s, [] { return 0.0; }), 7500ms);
  EXPECT_EQ(jittered_backoff(2s, [] { return 0.5; }), 1500ms);
  auto random = thread_unit_random();
  for (int i = 0; i < 100; ++i) {
    auto value = jittered_backoff(1s, random);
    EXPECT_GE(value, 500ms);
    EXPECT_LT(value, 1s);
  }
}

TEST(EndReasonsTest, TransportFailuresLabelsAndOverrides) {
  for (auto reason : {"send-err", "recv-err", "ping-err", "server-close", "soniox-error"}) EXPECT_TRUE(is_transport_failure(reason));
  for (auto reason : {"finished", "terminal-soniox-error", "channel-idle", "connect-error", "ready-timeout"})
    EXPECT_FALSE(is_transport_failure(reason));
  EXPECT_EQ(failure_reason_label("channel-idle"), "idle_wake");
  EXPECT_EQ(failure_reason_label("terminal-soniox-error"), "provider_error");
  EXPECT_EQ(failure_reason_label("ready-timeout"), "ready_timeout");
  EXPECT_EQ(failure_reason_label("something else"), "unknown");
  // A transport failure replaces a plain finish or a server close, but a persistence error must
  // survive it.
  EXPECT_EQ(override_end_reason("finished", "ping-err"), "ping-err");
  EXPECT_EQ(override_end_reason("server-close", "send-err"), "send-err");
  EXPECT_EQ(override_end_reason("persist-error", "send-err"), "persist-error");
}

}  // namespace
}  // namespace briva::transcription

/*
 * Checks how losing and regaining the transcription link on two channels changes the status of a
 * running capture. The steps share one in-memory state, so their order matters: a call returns a
 * status to send when the set of reconnecting channels changes, and an empty result when there is
 * nothing to send. The notice goes away once the last channel is back, and an issue that was there
 * first keeps its own code and text.
 */
#include "transcription/reconnect_notice.hpp"

#include <gtest/gtest.h>

namespace briva::transcription {
namespace {

records::AppStateInner running(std::optional<std::string> issue = std::nullopt) {
  records::AppStateInner inner;
  inner.capture_status.running = true;
  inner.capture_status.mic_ok = true;
  inner.capture_status.loopback_ok = true;
  if (issue) {
    inner.capture_status.issue_code = issue;
    inner.capture_status.error = "text of " + *issue;
  }
  return inner;
}

TEST(ReconnectNoticeTest, NoticeStaysUntilEveryChannelRecovered) {
  auto inner = running();
  auto m = apply_stt_reconnect_notice(inner, SttChannel::M, true);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->issue_code, "stt_reconnecting");
  EXPECT_EQ(m->error, std::string(kReconnectingText));
  EXPECT_FALSE(apply_stt_reconnect_notice(inner, SttChannel::M, true)) << "a repeated reconnecting sends nothing";
  // A second channel dropping out sends a status again, although the notice is already up.
  ASSERT_TRUE(apply_stt_reconnect_notice(inner, SttChannel::K, true));
  auto m_back = apply_stt_reconnect_notice(inner, SttChannel::M, false);
  ASSERT_TRUE(m_back);
  EXPECT_EQ(m_back->issue_code, "stt_reconnecting");
  auto both = apply_stt_reconnect_notice(inner, SttChannel::K, false);
  ASSERT_TRUE(both);
  EXPECT_EQ(both->issue_code, std::nullopt);
  EXPECT_EQ(both->error, std::nullopt);
  EXPECT_EQ(inner.reconnecting_channels, 0);
  EXPECT_FALSE(apply_stt_reconnect_notice(inner, SttChannel::K, false)) << "recovering a channel that was not reconnecting";
}

TEST(ReconnectNoticeTest, AnotherIssueStaysAndAStoppedCaptureIsIgnored) {
  auto inner = running("mic_disconnected");
  auto sent = apply_stt_reconnect_notice(inner, SttChannel::K, true);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->issue_code, "mic_disconnected");
  EXPECT_EQ(sent->error, "text of mic_disconnected");
  auto back = apply_stt_reconnect_notice(inner, SttChannel::K, false);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->issue_code, "mic_disconnected");

  auto stopped = running();
  // The running flag stays true here, so capture_stopped alone has to block the call, and no
  // channel may be left marked as reconnecting.
  stopped.capture_stopped = true;
  EXPECT_FALSE(apply_stt_reconnect_notice(stopped, SttChannel::M, true));
  EXPECT_EQ(stopped.reconnecting_channels, 0);
  records::AppStateInner idle;
  EXPECT_FALSE(apply_stt_reconnect_notice(idle, SttChannel::M, true));
}

}  // namespace
}  // namespace briva::transcription

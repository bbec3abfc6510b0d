// Starting a capture thread: its report, the time limit and a thread that
// goes away without a word.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "audio/start_protocol.hpp"
#include "platform/services.hpp"

namespace briva::audio {
namespace {

using namespace std::chrono_literals;

// The 2 s default is only a ceiling for bodies that report or end at once. The time-out test
// passes 30 ms instead, so that its wait is short.
StartOptions quick(std::chrono::nanoseconds timeout = 2s) {
  StartOptions options;
  options.timeout = timeout;
  return options;
}

TEST(StartProtocol, SuccessReportBecomesTheHandle) {
  auto started = start_capture_thread(
      loopback_path(),
      [](CaptureThreadEnds ends) {
        // try_send gives back an error or nothing, so EXPECT_FALSE means the report was accepted.
        // It has to go out before the thread blocks on stop, because start_capture_thread waits
        // for it and would otherwise run into the time limit.
        EXPECT_FALSE(ends.report.try_send(CaptureStartInfo{"Speakers", 44100, 2, std::nullopt}));
        (void)ends.packets.try_send(CapturedPacket{{0.5F, -0.5F}, Instant(1s), false});
        ends.stop.recv();  // runs until told to stop
      },
      quick());
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->handle.device_name, "Speakers");
  EXPECT_EQ(started->handle.sample_rate, 44100U);
  EXPECT_EQ(started->handle.channels, 2U);
  std::optional<CapturedPacket> packet;
  // The handle can be in hand before the thread has sent its packet, since the report goes first.
  // The receive therefore waits up to 2 s instead of expecting the item to be there.
  ASSERT_EQ(started->handle.packets.recv_for(2s, packet), RecvStatus::Item);
  EXPECT_EQ(packet->samples, (std::vector<float>{0.5F, -0.5F}));
  started->handle.stop.stop();
  // The thread ends and drops its packet end.
  EXPECT_EQ(started->handle.packets.recv_for(2s, packet), RecvStatus::Ended);
}

TEST(StartProtocol, FailureReportTextIsTheError) {
  // The error travels through the same report channel as a success, and its text comes back
  // unchanged, without the prefix a spawn failure gets.
  auto started = start_capture_thread(
      native_mic_path(), [](CaptureThreadEnds ends) { (void)ends.report.try_send(err("initialize native mic client: busy")); },
      quick());
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "initialize native mic client: busy");
}

TEST(StartProtocol, ThreadThatEndsSilentlyClosesTheChannel) {
  // The body returns at once and its ends are destroyed with it, so the report channel closes with
  // nothing in it. That gives an error of its own, well before the 2 s limit.
  auto started = start_capture_thread(device_layer_mic_path("USB Mic"), [](CaptureThreadEnds) {}, quick());
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "mic startup channel closed prematurely");
}

TEST(StartProtocol, TimeOutSendsStopAndTheLateThreadFindsNobody) {
  // Holds the thread back until the caller has given up. release is set only after
  // start_capture_thread has returned, so the report is late however the threads are scheduled.
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<std::pair<bool, bool>> late;  // {stop seen, report refused}
  auto outcome = late.get_future();
  auto started = start_capture_thread(
      native_mic_path(),
      [released, &late](CaptureThreadEnds ends) {
        released.wait();
        const bool stop_seen = stop_requested(ends.stop);
        // A value here is a send error: the receiving end went away when the start timed out, so a
        // late report cannot produce a handle nobody owns.
        const bool refused = ends.report.try_send(CaptureStartInfo{"Mic", 48000, 1, std::nullopt}).has_value();
        late.set_value({stop_seen, refused});
      },
      quick(30ms));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "native Windows mic startup timed out");
  release.set_value();
  // The thread writes to late by reference, so the test waits for the outcome before its locals go
  // out of scope.
  ASSERT_EQ(outcome.wait_for(5s), std::future_status::ready);
  const auto [stop_seen, refused] = outcome.get();
  EXPECT_TRUE(stop_seen);
  EXPECT_TRUE(refused);
}

TEST(StartProtocol, SpawnFailureNamesTheSpawnContext) {
  StartOptions options = quick();
  std::atomic<bool> ran{false};
  // Fails without calling the function it is given, so ran stays false and the error is the path's
  // spawn context followed by this text.
  options.spawn = [](const std::string&, std::function<void()>) -> Status { return err("Resource temporarily unavailable"); };
  auto started = start_capture_thread(loopback_path(), [&ran](CaptureThreadEnds) { ran = true; }, options);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "spawn loopback thread: Resource temporarily unavailable");
  EXPECT_FALSE(ran);
}

TEST(StartProtocol, PathsNameTheirThreads) {
  EXPECT_EQ(native_mic_path().thread_name, "mic-capture-wasapi");
  EXPECT_EQ(device_layer_mic_path("Headset").thread_name, "mic-capture:Headset");
  EXPECT_EQ(loopback_path().thread_name, "loopback-capture");
  std::promise<std::string> named;
  auto name = named.get_future();
  auto started = start_capture_thread(
      loopback_path(),
      [&named](CaptureThreadEnds ends) {
        // The name is read inside the new thread and set before the report, so name.get() has its
        // value once the start has returned. Reporting an error ends the start without a handle to
        // stop.
        named.set_value(platform::current_thread_name());
        (void)ends.report.try_send(err("done"));
      },
      quick());
  EXPECT_FALSE(started);
  EXPECT_EQ(name.get(), "loopback-capture");
}

}  // namespace
}  // namespace briva::audio

// The voice-activity counters restart at every stats tick even when the
// "vad stats" line passes no filter. Alone in its program: the log stack is
// installed only after the first tick, so until then nothing passes.
#include <gtest/gtest.h>

#include "pipeline_rig.hpp"
#include "speech_scripted_vad.hpp"
#include "support/log_recorder.hpp"

namespace briva::meeting::testing {
namespace {

using namespace std::chrono_literals;
using ::briva::testing::LogRecorder;
using ::briva::testing::wait_until;

TEST(PipelineStats, CountersResetWhenTheLineIsFilteredOut) {
  ASSERT_FALSE(log::enabled(log::Level::Info, "briva_assistant_lib::commands"));
  PipelineRig rig;
  auto model = std::make_shared<audio::test::ScriptedVadSession>();
  model->rest = 0.6f;
  rig.loader->answer = [model] { return Result<std::optional<audio::Vad>>(std::optional<audio::Vad>(audio::Vad(model))); };
  rig.start(audio::SttChannel::M, 16'000, 1, true);
  rig.loader->release();
  // The model is in once a window reaches it.
  ASSERT_TRUE(wait_until([&] {
    rig.push(0ns, std::vector<float>(512, 0.2f));
    rig.settle();
    return !model->windows.empty();
  }));
  rig.push(0ns, std::vector<float>(1'024, 0.2f));
  rig.settle();
  rig.pass_tick(5s);  // a tick nobody hears

  auto& recorder = LogRecorder::installed();
  ASSERT_TRUE(log::enabled(log::Level::Info, "briva_assistant_lib::commands"));
  rig.push(0ns, std::vector<float>(512, 0.2f));
  rig.settle();
  rig.clock->advance(5s);
  ASSERT_TRUE(wait_until([&] { return recorder.has(log::Level::Info, "vad stats"); }));
  EXPECT_EQ(recorder.field("vad stats", "frames"), "1");
}

}  // namespace
}  // namespace briva::meeting::testing

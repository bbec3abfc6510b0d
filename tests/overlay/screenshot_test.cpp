// The coach screenshot: sizes and colours through the whole pixel path, the
// primary monitor, the hold around the capture and every failure text; the
// X implementation against a private Xvfb.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <stdexcept>

#include <jpeglib.h>

#include "base/base64.hpp"
#include "overlay/coach_screenshot.hpp"
#include "overlay/protection_desk.hpp"
#include "overlay/screenshot_image.hpp"
#include "platform/linux/x11_screen_capture.hpp"
#include "support/xvfb_server.hpp"

#include <X11/Xlib.h>
#undef Status

namespace briva::overlay {
namespace {

using ::briva::testing::wait_until;

// Packed rows of three bytes a pixel, without padding. At width 1536 the pixel (700, 400) starts
// at byte (400 * 1536 + 700) * 3 = 1845300. Callers keep x below width and y below height.
struct Decoded {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  shell::Rgb at(std::uint32_t x, std::uint32_t y) const {
    const auto* p = rgb.data() + (std::size_t{y} * width + x) * 3;
    return {p[0], p[1], p[2]};
  }
};

// The manager must stay the first member: libjpeg hands back a pointer to it, and the error
// handler casts that pointer to the whole struct to reach the jump buffer.
struct DecodeErrors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// The base64 text decoded and read as a baseline JPEG of three components
// without subsampling; an empty result when it is not one.
std::optional<Decoded> decode(const std::string& text) {
  auto bytes = decode_base64_standard(text);
  if (!bytes) return std::nullopt;
  jpeg_decompress_struct cinfo{};
  DecodeErrors errors{};
  cinfo.err = jpeg_std_error(&errors.manager);
  // libjpeg's standard error_exit ends the process. Jumping back into decode turns a broken
  // picture into an empty result, so only the one test fails.
  errors.manager.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<DecodeErrors*>(c->err)->jump, 1); };
  Decoded out;
  // Zero on the direct call, one when the error handler jumps here. Every libjpeg call below can
  // end up in this branch.
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return std::nullopt;
  }
  jpeg_create_decompress(&cinfo);
  // The source reads straight from this buffer and makes no copy, so bytes has to live until
  // decoding is finished.
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size());
  jpeg_read_header(&cinfo, TRUE);
  // Factors of 1 mean that each component is stored at full resolution. With the common 4:2:0
  // layout the first component has factors of 2 and the check fails. The values are known once the
  // header is read, but they are judged only after the decompressor has been destroyed, so that
  // both outcomes free it.
  const bool full_chroma = cinfo.num_components == 3 && cinfo.comp_info[0].h_samp_factor == 1 && cinfo.comp_info[0].v_samp_factor == 1 &&
                           cinfo.comp_info[1].h_samp_factor == 1 && cinfo.comp_info[2].h_samp_factor == 1;
  const bool baseline = !cinfo.progressive_mode && cinfo.saw_JFIF_marker;
  jpeg_start_decompress(&cinfo);
  out.width = cinfo.output_width;
  out.height = cinfo.output_height;
  out.rgb.resize(std::size_t{out.width} * out.height * 3);
  // Each call reads one row and advances output_scanline, so the target row is worked out again
  // from it on every pass.
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out.rgb.data() + std::size_t{cinfo.output_scanline} * out.width * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  if (!full_chroma || !baseline) return std::nullopt;
  return out;
}

// Within `tolerance` in every channel (JPEG and the scaler move colours a little).
::testing::AssertionResult near(shell::Rgb actual, shell::Rgb expected, int tolerance = 12) {
  if (std::abs(actual.r - expected.r) <= tolerance && std::abs(actual.g - expected.g) <= tolerance &&
      std::abs(actual.b - expected.b) <= tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << int(actual.r) << "," << int(actual.g) << "," << int(actual.b) << ") is not near ("
                                       << int(expected.r) << "," << int(expected.g) << "," << int(expected.b) << ")";
}

// In the order top left, top right, bottom left, bottom right, which is how FakeScreen computes
// its index and how the size test samples them.
constexpr shell::Rgb kQuadrants[4] = {{220, 30, 30}, {30, 200, 40}, {40, 60, 210}, {240, 240, 240}};

// A desk of given monitors; each monitor's pixels are four quadrants of
// known colours, or one colour per monitor.
class FakeScreen final : public platform::ScreenCapture {
 public:
  // Returned as it stands, so a test decides the order and the primary flag. The index of a
  // monitor here also picks its entry in colours.
  std::vector<platform::ScreenMonitor> listed;
  std::vector<shell::Rgb> colours;  // per monitor, instead of the quadrants
  // Runs at the start of capture, on the capturing thread and before any pixel is made. Tests use
  // it to block, to throw or to break a window while the hold is in force.
  std::function<void()> during_capture;

  Result<std::vector<platform::ScreenMonitor>> monitors() override { return listed; }
  Result<platform::BgraImage> capture(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height) override {
    if (during_capture) during_capture();
    std::optional<shell::Rgb> single;
    // A monitor is recognised by its origin alone, so the captured origin must be exactly the
    // listed one. Without a match, or without a colour for the match, the quadrants are painted.
    for (std::size_t i = 0; i < listed.size() && i < colours.size(); ++i)
      if (listed[i].x == x && listed[i].y == y) single = colours[i];
    platform::BgraImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
    for (std::uint32_t row = 0; row < height; ++row)
      for (std::uint32_t column = 0; column < width; ++column) {
        // In a 1536 x 864 picture, row 500 and column 100 give 2 + 0, the bottom left colour.
        const auto colour = single ? *single : kQuadrants[(row >= height / 2 ? 2 : 0) + (column >= width / 2 ? 1 : 0)];
        auto* p = image.pixels.data() + (std::size_t{row} * width + column) * 4;
        // The image is BGRA while Rgb is red first, so the channels are swapped here. Without the
        // swap, every colour test would see red and blue exchanged.
        p[0] = colour.b;
        p[1] = colour.g;
        p[2] = colour.r;
        p[3] = 255;
      }
    return image;
  }
};

TEST(ScreenshotPicture, WideMonitorsAreScaledToTheLimitOthersKeepTheirSize) {
  struct Case {
    std::uint32_t width, height, expected_width, expected_height;
  };
  // Only a width above 1536 causes scaling, and the height follows the same ratio. 1537 x 864
  // gives 864 * 1536 / 1537 = 863.4, so 863 is expected; 5120 x 1440 shrinks by 0.3 to 432. The
  // upright 1080 x 1920 monitor keeps its size although it is taller than 1536.
  const Case cases[] = {
      {1536, 864, 1536, 864}, {1537, 864, 1536, 863}, {3840, 2160, 1536, 864}, {5120, 1440, 1536, 432}, {1080, 1920, 1080, 1920},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
    FakeScreen screen;
    screen.listed = {{"DISPLAY1", 0, 0, c.width, c.height, true}};
    auto text = capture_primary_monitor_jpeg(&screen);
    ASSERT_TRUE(text.ok()) << text.error();
    // The text has to be one unbroken base64 string, without the line wrapping some encoders add.
    EXPECT_EQ(text->find_first_of("\r\n"), std::string::npos);
    auto picture = decode(*text);
    ASSERT_TRUE(picture.has_value()) << "a baseline JFIF with full chroma";
    EXPECT_EQ(picture->width, c.expected_width);
    EXPECT_EQ(picture->height, c.expected_height);
    const std::uint32_t w = picture->width, h = picture->height;
    // The samples sit in the middle of each quadrant, away from the borders where scaling and JPEG
    // blocks blend neighbouring colours. Checking all four also catches a picture that is flipped
    // or has its rows shifted.
    EXPECT_TRUE(near(picture->at(w / 4, h / 4), kQuadrants[0]));
    EXPECT_TRUE(near(picture->at(3 * w / 4, h / 4), kQuadrants[1]));
    EXPECT_TRUE(near(picture->at(w / 4, 3 * h / 4), kQuadrants[2]));
    EXPECT_TRUE(near(picture->at(3 * w / 4, 3 * h / 4), kQuadrants[3]));
  }
}

TEST(ScreenshotPicture, TheMonitorFlaggedPrimaryIsCapturedWhenListedSecond) {
  FakeScreen screen;
  // The other monitor comes first and lies at a negative x, so taking the first entry would give a
  // red picture. It is also only 1280 wide and would not be scaled, so the width check below tells
  // the two apart as well.
  screen.listed = {{"LEFT", -1280, 0, 1280, 1024, false}, {"MAIN", 0, 0, 1920, 1080, true}};
  screen.colours = {{200, 20, 20}, {20, 20, 200}};
  auto text = capture_primary_monitor_jpeg(&screen);
  ASSERT_TRUE(text.ok()) << text.error();
  auto picture = decode(*text);
  ASSERT_TRUE(picture.has_value());
  EXPECT_EQ(picture->width, 1536u);
  EXPECT_TRUE(near(picture->at(700, 400), {20, 20, 200}));
}

TEST(X11Monitors, PrimaryIsTheFlaggedOneElseTheFirstElseTheRoot) {
  using M = platform::ScreenMonitor;
  struct Case {
    const char* name;
    std::vector<M> listed;
    std::vector<M> expected;
  };
  // The root size passed in matters only for the empty list, where it becomes a single primary
  // monitor. In the second case the first monitor gains the flag and the rest of the list is
  // unchanged.
  const Case cases[] = {
      {"flagged", {{"A", 0, 0, 1920, 1080, false}, {"B", 1920, 0, 2560, 1440, true}},
       {{"A", 0, 0, 1920, 1080, false}, {"B", 1920, 0, 2560, 1440, true}}},
      {"none flagged", {{"A", 0, 0, 1920, 1080, false}, {"B", 1920, 0, 2560, 1440, false}},
       {{"A", 0, 0, 1920, 1080, true}, {"B", 1920, 0, 2560, 1440, false}}},
      {"no RandR", {}, {{"root", 0, 0, 4480, 1440, true}}},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::x11_monitor_list(c.listed, 4480, 1440), c.expected) << c.name;
}

TEST(X11Pixels, TrueColorOf24Or32BitsBecomesBgraOtherFormatsAreRefused) {
  // Two pixels in one row of eight bytes. The fourth byte of each is padding and arrives as 0, yet
  // it must leave as 255, or the picture would be fully transparent.
  const std::uint8_t lsb[8] = {0x10, 0x20, 0x30, 0x00, 0xff, 0xfe, 0xfd, 0x00};  // B G R X
  auto image = platform::x11_pixels_to_bgra({}, lsb, 8, 2, 1);
  ASSERT_TRUE(image.ok());
  EXPECT_EQ(image->pixels, (std::vector<std::uint8_t>{0x10, 0x20, 0x30, 255, 0xff, 0xfe, 0xfd, 255}));

  platform::X11PixelFormat msb;
  // The same colour as the first pixel above with its bytes reversed, so both byte orders must
  // lead to the same BGRA result.
  msb.msb_first = true;
  const std::uint8_t big[4] = {0x00, 0x30, 0x20, 0x10};  // X R G B
  auto swapped = platform::x11_pixels_to_bgra(msb, big, 4, 1, 1);
  ASSERT_TRUE(swapped.ok());
  EXPECT_EQ(swapped->pixels, (std::vector<std::uint8_t>{0x10, 0x20, 0x30, 255}));

  // A format that cannot be converted has to give an error naming its depth and size rather than
  // an image with wrong colours.
  platform::X11PixelFormat shallow;
  shallow.depth = 16;
  shallow.bits_per_pixel = 16;
  auto refused = platform::x11_pixels_to_bgra(shallow, lsb, 8, 2, 1);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "unsupported X visual: depth 16 with 16 bits a pixel");
}

// Both pointers are taken by value so that the coroutine frame owns them. References could dangle,
// because capture_async returns while the task is still suspended.
shell::Task<void> capture_into(std::shared_ptr<shell::App> app, std::shared_ptr<std::promise<Result<std::string>>> out) {
  out->set_value(co_await capture_screen_base64(app, std::chrono::milliseconds(0)));
}

// Runs the real capture as a task of the app and hands its result to the test thread through a
// promise. The screen is either a FakeScreen passed to start or the simulated one switched on
// afterwards.
class ScreenshotTest : public testing::ProtectionDesk {
 protected:
  // Returns at once, so a test can look at the windows while the capture is under way. The promise
  // is shared with the task and stays valid when the caller drops the future.
  std::future<Result<std::string>> capture_async() {
    auto out = std::make_shared<std::promise<Result<std::string>>>();
    auto future = out->get_future();
    shell::spawn(app(), capture_into(test_.app, out));
    return future;
  }
  // Blocks the test thread until the task has set its result; taking longer than 20 seconds is
  // recorded as a failure.
  Result<std::string> capture() {
    auto future = capture_async();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return future.get();
  }
  // Needs a started app. The returned screen keeps the last frame and can be told to fail.
  std::shared_ptr<shell::SimulatedScreen> simulate() {
    app().use_simulated_screen(true);
    return app().simulated_screen();
  }
  // The overlay at (100, 100), 800 x 600, on the default 1920 x 1080 desk:
  // its centre lands at (400, 320) of the 1,536-wide picture.
  static constexpr std::uint32_t kCentreX = 400, kCentreY = 320;
};

TEST_F(ScreenshotTest, ThePictureNeverShowsTheProgramAndTheOverlayIsCapturableAfterTheRelease) {
  for (const bool stealth : {false, true}) {
    SCOPED_TRACE(stealth ? "stealth on" : "stealth off");
    start(stealth);
    auto overlay = make("main", true);
    // Applying the mode touches the windows, so it runs on the main thread and under the job
    // mutex, as a protection job does.
    on_main([&] {
      std::lock_guard job_lock(runtime().mutex);
      ASSERT_TRUE(apply_stealth(app(), stealth).ok());
    });
    auto screen = simulate();
    auto text = capture();
    ASSERT_TRUE(text.ok()) << text.error();
    auto picture = decode(*text);
    ASSERT_TRUE(picture.has_value());
    // The picture is scaled by 1536 / 1920 = 0.8, so the overlay's centre at (500, 400) lands on
    // (400, 320). The desktop colour is expected there even with stealth off, because the hold
    // excludes the window for the time of the capture.
    EXPECT_TRUE(near(picture->at(kCentreX, kCentreY), shell::kSimulatedDesktopColour));
    EXPECT_EQ(screen->last_frame()["painted"], shell::Json::array());
    EXPECT_TRUE(state().holds.empty());
    // The release must bring back what the mode asks for, not simply clear the exclusion: with
    // stealth on the window stays excluded.
    EXPECT_EQ(overlay->display_affinity(), stealth ? shell::kAffinityExcludeFromCapture : shell::kAffinityNone);
    EXPECT_EQ(logs().count_containing(log::Level::Info, "capture_screen_base64: OK"), 1u);

    // A frame taken after the release (no hold) shows what stealth says.
    auto after = capture_primary_monitor_jpeg(screen.get());
    ASSERT_TRUE(after.ok());
    auto later = decode(*after);
    ASSERT_TRUE(later.has_value());
    EXPECT_TRUE(near(later->at(kCentreX, kCentreY), stealth ? shell::kSimulatedDesktopColour : shell::simulated_window_colour("main")));
    // SetUp runs once for the whole test, so each pass stops its own app and empties the log.
    // Otherwise the count of exactly one OK line would fail in the second pass.
    running_.reset();
    logs().clear();
  }
}

TEST_F(ScreenshotTest, AFailedHoldCapturesNothingAndPostsNoRelease) {
  start(/*stealth=*/false);
  // There is deliberately no window labelled "main", which the hold requires, so the capture has
  // to stop before it reaches the screen.
  auto home = make("home", true);
  auto screen = simulate();
  auto text = capture();
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error(), "capture: window `main` not found");
  // A null last frame shows that the screen was never asked for pixels, and the empty trace below
  // shows that the other window was not touched either.
  EXPECT_TRUE(screen->last_frame().is_null());
  EXPECT_TRUE(home->snapshot().call_trace.empty());
  EXPECT_FALSE(logs().has(log::Level::Warn, "capture: protection restore failed"));
}

TEST_F(ScreenshotTest, ACallerThatStopsWaitingStillSeesTheRelease) {
  auto screen = std::make_shared<FakeScreen>();
  screen->listed = {{"DISPLAY1", 0, 0, 1920, 1080, true}};
  // Holds the capture thread inside during_capture until the test sets the value. The future is
  // shared because std::function needs a callable that can be copied.
  auto slow = std::make_shared<std::promise<void>>();
  auto gate = slow->get_future().share();
  screen->during_capture = [gate] { gate.wait(); };
  start(/*stealth=*/false, screen);
  auto overlay = make("main", true);

  auto pending = capture_async();
  // The timeout shows that the capture is still waiting at the gate, and the half second gives the
  // hold time to reach the window before its affinity is read.
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
  EXPECT_EQ(overlay->display_affinity(), shell::kAffinityExcludeFromCapture) << "held during the capture";
  // Without this the capture thread would wait for ever and the hold would never end.
  slow->set_value();
  // Nobody looks at the answer; the hold ends all the same.
  EXPECT_TRUE(wait_until([&] { return state().holds.empty() && overlay->display_affinity() == shell::kAffinityNone; }));
}

TEST_F(ScreenshotTest, AReleaseFailureIsLoggedAndThePictureStillReturned) {
  auto screen = std::make_shared<FakeScreen>();
  screen->listed = {{"DISPLAY1", 0, 0, 1920, 1080, true}};
  start(/*stealth=*/false, screen);
  auto overlay = make("main", true);
  // The fault is set during the capture, when the hold has already excluded the window, so it
  // strikes the release. Set any earlier, it would make the hold itself fail and no picture would
  // be taken.
  screen->during_capture = [overlay] { overlay->inject_fault(shell::WindowOp::SetDisplayAffinity, "Access is denied."); };
  auto text = capture();
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_TRUE(decode(*text).has_value());
  EXPECT_EQ(logs().field("capture: protection restore failed", "error"), "Access is denied.");
  EXPECT_TRUE(state().holds.empty()) << "the token is gone even though the window kept its exclusion";
}

TEST_F(ScreenshotTest, EachFailureGivesItsTextAndLogAndReleasesTheHold) {
  struct Case {
    const char* name;
    // Called once the app, the overlay and the simulated screen exist and before the capture
    // starts, so the hold succeeds and the failure comes from a later step.
    std::function<void(shell::App&, shell::SimulatedScreen&)> arrange;
    const char* text_prefix;
    const char* logged;
  };
  // The cases follow the order of the path: listing monitors, choosing the primary, capturing,
  // encoding. The last one makes a monitor of 0 x 0 pixels the primary, which passes the first
  // three steps and leaves the encoder with nothing to encode.
  const Case cases[] = {
      {"enumeration", [](shell::App& a, shell::SimulatedScreen&) { a.monitors().fail_enumeration("RPC server unavailable"); },
       "monitors enum: RPC server unavailable", "capture_screen_base64: Monitor::all failed"},
      {"no primary", [](shell::App& a, shell::SimulatedScreen&) { a.set_monitors(a.monitor_layout().monitors(), std::nullopt); },
       "no primary monitor (headless? RDP without console session?)", "capture_screen_base64: no primary monitor (RDP without console?)"},
      {"capture", [](shell::App&, shell::SimulatedScreen& s) { s.fail_capture("BitBlt failed"); }, "capture: BitBlt failed",
       "capture_screen_base64: capture_image failed"},
      {"encode", [](shell::App& a, shell::SimulatedScreen&) { a.set_monitors({{"EMPTY", {0, 0, 0, 0}, {0, 0, 0, 0}, 1.0}}, 0); },
       "jpeg encode: ", "capture_screen_base64: jpeg encode failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start(/*stealth=*/false);
    auto overlay = make("main", true);
    auto screen = simulate();
    c.arrange(app(), *screen);
    auto text = capture();
    ASSERT_FALSE(text.ok());
    // Finding the prefix at position 0 means that the text starts with it. The encode case lists
    // only its prefix, so whatever follows is left open.
    EXPECT_EQ(text.error().rfind(c.text_prefix, 0), 0u) << text.error();
    EXPECT_TRUE(logs().has(log::Level::Error, c.logged));
    EXPECT_TRUE(state().holds.empty());
    EXPECT_EQ(overlay->display_affinity(), shell::kAffinityNone);
    running_.reset();
    logs().clear();
  }
}

TEST_F(ScreenshotTest, ALostCaptureJobIsReportedAndStillReleases) {
  auto screen = std::make_shared<FakeScreen>();
  screen->listed = {{"DISPLAY1", 0, 0, 1920, 1080, true}};
  // An exception, unlike an error result, leaves the capture job without an answer. Its message
  // must still reach both the returned text and the log.
  screen->during_capture = [] { throw std::runtime_error("capture thread died"); };
  start(/*stealth=*/false, screen);
  auto overlay = make("main", true);
  auto text = capture();
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error(), "spawn_blocking join: capture thread died");
  EXPECT_EQ(logs().field("capture_screen_base64: spawn_blocking join failed", "error"), "capture thread died");
  // Polled rather than checked once, so the test does not depend on the release being finished
  // when the answer arrives.
  EXPECT_TRUE(wait_until([&] { return state().holds.empty() && overlay->display_affinity() == shell::kAffinityNone; }));
}

// Sets DISPLAY for one test and puts the old value back.
class DisplayVariable {
 public:
  explicit DisplayVariable(const std::optional<std::string>& value) {
    // The old value is copied before setenv or unsetenv runs, since either may invalidate the
    // pointer that getenv returned.
    if (const char* old = std::getenv("DISPLAY")) old_ = old;
    if (value) setenv("DISPLAY", value->c_str(), 1);
    else unsetenv("DISPLAY");
  }
  // A variable that was unset is removed again rather than set to an empty string. Nested objects
  // are destroyed in reverse order, so the outermost one restores the value from before the test.
  ~DisplayVariable() {
    if (old_) setenv("DISPLAY", old_->c_str(), 1);
    else unsetenv("DISPLAY");
  }

 private:
  std::optional<std::string> old_;
};

TEST(X11Screenshot, XvfbRootOfAKnownColourGivesAScaledPictureOfIt) {
  ::briva::testing::XvfbServer xvfb("1920x1080x24");
  ASSERT_TRUE(xvfb.running()) << xvfb.failure();
  DisplayVariable display(xvfb.display());
  Display* painter = XOpenDisplay(xvfb.display().c_str());
  ASSERT_NE(painter, nullptr);
  XSetWindowBackground(painter, DefaultRootWindow(painter), 0xc03060);
  XClearWindow(painter, DefaultRootWindow(painter));
  // Waits until the server has handled the painting. The capture uses its own connection, and
  // requests still queued on this one could otherwise be carried out after it.
  XSync(painter, False);

  platform::X11ScreenCapture screen;
  auto monitors = screen.monitors();
  ASSERT_TRUE(monitors.ok()) << monitors.error();
  ASSERT_FALSE(monitors->empty());
  EXPECT_TRUE(monitors->front().primary);
  auto text = capture_primary_monitor_jpeg(&screen);
  // The painter stays connected until the picture is taken, because an X server by default resets
  // when its last client leaves, and the root colour would be lost.
  XCloseDisplay(painter);
  ASSERT_TRUE(text.ok()) << text.error();
  auto picture = decode(*text);
  ASSERT_TRUE(picture.has_value());
  EXPECT_EQ(picture->width, 1536u);
  EXPECT_EQ(picture->height, 864u);
  // The centre and two points ten pixels inside opposite corners, so a picture that is only partly
  // filled fails. The colour is 0xc03060 split into red, green and blue.
  for (auto [x, y] : {std::pair{10u, 10u}, {768u, 432u}, {1525u, 853u}}) EXPECT_TRUE(near(picture->at(x, y), {0xc0, 0x30, 0x60}));
}

TEST(X11Screenshot, WithoutADisplayEnumerationFailsNamingIt) {
  auto& logs = ::briva::testing::LogRecorder::installed();
  logs.clear();
  DisplayVariable display(std::nullopt);
  platform::X11ScreenCapture screen;
  auto text = capture_primary_monitor_jpeg(&screen);
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error(), "monitors enum: no X display (DISPLAY unset)");
  EXPECT_EQ(logs.field("capture_screen_base64: Monitor::all failed", "error"), "no X display (DISPLAY unset)");

  // The same screen object must now report the new value, which means that DISPLAY is read at each
  // enumeration and not when the object is made.
  DisplayVariable unreachable(std::string(":9876"));
  auto refused = capture_primary_monitor_jpeg(&screen);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "monitors enum: cannot open X display \":9876\"");
}

}  // namespace
}  // namespace briva::overlay

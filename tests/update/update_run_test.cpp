/*
 * Runs the update check end to end against a local HTTP server and a temporary data folder, from
 * the manifest through download, signature check and unpacking to the restart callback. A test
 * puts a manifest and a package on the server, starts run_update_check on the app's executor, and
 * judges the run by the update-status events the fixture has collected. The run's result is true
 * only for a cancelled run; errors and refusals give false, so the last stage has to be read as
 * well. To act in mid-download, a test lets the server hold the body, acts, and then releases it.
 */
#include "update/update_run.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <filesystem>
#include <future>
#include <mutex>

#include "commands/command_table.hpp"
#include "records/app_state.hpp"
#include "support/test_shell.hpp"
#include "update/fixtures/archive_fixture.hpp"
#include "update/fixtures/minisign_tool.hpp"
#include "update/fixtures/package_server.hpp"
#include "update/update_gate.hpp"

namespace briva::update {
namespace {

namespace fs = std::filesystem;
using shell::Json;

constexpr const char* kManifestPath = "/updates/latest.json";
constexpr const char* kPackagePath = "/packages/brivaneth-1.1.0.tar";

// The key under which the manifest lists this machine's package: os "linux" with arch "x86_64"
// would give "linux-x86_64".
std::string platform_key() {
  const auto system = platform::system_info();
  return system.os + "-" + system.arch;
}

// The key pairs are shared by the whole suite, while the data folder, server and app belong to one
// test. The mutex guards the collected statuses and the restart path, which are written from
// callbacks while the test body reads them.
class UpdateRunTest : public ::testing::Test {
 public:
  // Both key pairs are well formed, but the app is configured with the release one only. The other
  // serves to sign packages the app must refuse.
  static void SetUpTestSuite() {
    keys_dir_ = new testing::TempDir();
    release_keys_ = new testing::MinisignKeys(testing::make_minisign_keys(keys_dir_->path(), "release"));
    other_keys_ = new testing::MinisignKeys(testing::make_minisign_keys(keys_dir_->path(), "other"));
  }
  static void TearDownTestSuite() {
    delete release_keys_;
    delete other_keys_;
    delete keys_dir_;
  }

  // Also called by hand inside a test to get back to a correctly configured app; the server and
  // the data folder stay the same.
  void SetUp() override { make_app(release_keys_->public_key_base64, server_.url(kManifestPath)); }

  // Replaces the app, and with it the meeting state and the update gate, so flags from an earlier
  // run do not carry over. Version 1.0.0 is what the offered versions are compared with. The
  // collected statuses are not cleared here.
  void make_app(const std::string& pubkey, const std::string& endpoint) {
    shell::Context context;
    context.version = "1.0.0";
    context.plugins["updater"] = {{"endpoints", nlohmann::json::array({endpoint})}, {"pubkey", pubkey}};
    test_ = testing::make_test_app(dir_.path(), {}, context);
    test_.app->manage(std::make_shared<records::AppState>());
    test_.app->manage(std::make_shared<UpdateGate>());
    // The filter comes first because the app may emit other events, for which the "*" target need
    // not hold.
    test_.app->observe_emits([this](const std::string& target, const std::string& event, const Json& payload) {
      if (event != "update-status") return;
      EXPECT_EQ(target, "*");
      std::lock_guard lock(mutex_);
      statuses_.push_back(payload);
    });
  }

  // Pads a small tar to an exact length so that progress counts can be predicted. The size must
  // not be below the archive's own length, since resize would then cut it off.
  static std::string package_of_size(std::size_t size) {
    auto tar = testing::make_tar(testing::program_package_entries("#!/bin/sh\n"), testing::ArchiveCompression::None);
    // Bytes after the archive's end marker are not read.
    tar.resize(size, '\0');
    return tar;
  }

  // The signature goes into the manifest as given, unchecked, so a test can publish a wrong one.
  // The route carries delivery options such as hold_after or content_length; its body is replaced
  // by the package.
  void serve_update(const std::string& version, const std::string& package, const std::string& signature,
                    testing::ServedRoute route = {}) {
    Json manifest = {{"version", version},
                     {"notes", "fixes"},
                     {"platforms", {{platform_key(), {{"url", server_.url(kPackagePath)}, {"signature", signature}}}}}};
    server_.set(kManifestPath, {200, manifest.dump()});
    route.body = package;
    server_.set(kPackagePath, route);
  }

  // The signed comment "version:1.1.0" has to agree with the manifest's version, or the run
  // refuses the package.
  void serve_signed_update(const std::string& package, testing::ServedRoute route = {}) {
    serve_update("1.1.0", package, testing::minisign_sign(*release_keys_, keys_dir_->path(), package, "version:1.1.0"), route);
  }

  // Returns at once with a future for the run's result, so a test can act while the run goes on.
  // The restart is replaced by a callback that only notes the program path, as a real one would
  // end the test process.
  std::future<bool> start_run() {
    UpdateRunOptions options;
    options.restart_delay = std::chrono::milliseconds(1);
    options.restart = [this](shell::App&, const update::InstalledPackage& installed) {
      std::lock_guard lock(mutex_);
      restarted_into_ = installed.program;
    };
    // Shared because the completion handler fires after this function has returned. An exception
    // from the run is passed on and rethrown by the future's get.
    auto promise = std::make_shared<std::promise<bool>>();
    auto future = promise->get_future();
    boost::asio::co_spawn(test_.app->executor(), run_update_check(test_.app, options),
                          [promise](std::exception_ptr e, bool cancelled) {
                            if (e) promise->set_exception(e);
                            else promise->set_value(cancelled);
                          });
    return future;
  }

  // For tests that need nothing from the middle of a run. It uses EXPECT because ASSERT cannot be
  // used in a function that returns a value.
  bool run() {
    auto future = start_run();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return future.get();
  }

  // Hands out a copy made under the lock, so callers can loop over it while new events still
  // arrive.
  std::vector<Json> statuses() {
    std::lock_guard lock(mutex_);
    return statuses_;
  }
  std::vector<std::string> stages() {
    std::vector<std::string> out;
    for (const auto& s : statuses()) out.push_back(s["stage"].get<std::string>());
    return out;
  }
  // Needs at least one collected status. The return is by value because back() refers into a
  // temporary copy that ends with the statement.
  Json last_status() { return statuses().back(); }
  std::vector<Json> with_stage(const std::string& stage) {
    std::vector<Json> out;
    for (const auto& s : statuses())
      if (s["stage"] == stage) out.push_back(s);
    return out;
  }
  fs::path data() const { return dir_.path() / "data"; }
  // Empty as long as no run has reached its restart step.
  std::optional<fs::path> restarted_into() {
    std::lock_guard lock(mutex_);
    return restarted_into_;
  }

  static testing::TempDir* keys_dir_;
  static testing::MinisignKeys* release_keys_;
  static testing::MinisignKeys* other_keys_;

  testing::TempDir dir_;
  testing::PackageServer server_;
  testing::TestApp test_;
  std::mutex mutex_;
  std::vector<Json> statuses_;
  std::optional<fs::path> restarted_into_;
};
testing::TempDir* UpdateRunTest::keys_dir_ = nullptr;
testing::MinisignKeys* UpdateRunTest::release_keys_ = nullptr;
testing::MinisignKeys* UpdateRunTest::other_keys_ = nullptr;

TEST_F(UpdateRunTest, AVersionThatIsNotNewerIsUpToDate) {
  // By semantic versioning a pre-release sorts before its release, so 1.0.0-rc.1 is older than the
  // running 1.0.0. The dummy signature does no harm because the package is not requested.
  for (const char* offered : {"1.0.0", "0.9.9", "1.0.0-rc.1"}) {
    SCOPED_TRACE(offered);
    {
      std::lock_guard lock(mutex_);
      // The rounds share one app and one list, so the list is emptied to keep the stages of each
      // round apart.
      statuses_.clear();
    }
    serve_update(offered, "unused", "unused");
    EXPECT_FALSE(run());
    EXPECT_EQ(stages(), (std::vector<std::string>{"checking", "up_to_date"}));
    EXPECT_EQ(server_.requests(kPackagePath), 0U);
  }
  const auto status = last_status();
  std::vector<std::string> keys;
  for (const auto& [key, value] : status.items()) keys.push_back(key);
  // The list is compared in iteration order, so this pins down the order of the fields as well as
  // their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"stage", "current", "latest", "bytes_downloaded", "total_bytes", "error", "elapsed_ms"}));
  EXPECT_EQ(status["current"], "1.0.0");
  // Although the manifest named a version, it is not reported when there is nothing to install.
  EXPECT_TRUE(status["latest"].is_null());
  EXPECT_TRUE(status["bytes_downloaded"].is_null());
  EXPECT_TRUE(status["error"].is_null());
  EXPECT_TRUE(status["elapsed_ms"].is_number_unsigned());
}

TEST_F(UpdateRunTest, ANewerVersionIsDownloadedWithProgressInstalledAndRestarted) {
  serve_signed_update(package_of_size(1'000'000));
  EXPECT_FALSE(run());
  EXPECT_EQ(stages(), (std::vector<std::string>{"checking", "available", "downloading", "downloading", "downloading",
                                                "downloading", "downloading", "installing", "installed"}));
  std::vector<std::uint64_t> bytes;
  for (const auto& s : with_stage("downloading")) {
    bytes.push_back(s["bytes_downloaded"].get<std::uint64_t>());
    EXPECT_EQ(s["total_bytes"], 1'000'000);
  }
  // With chunks of 65,536 bytes the first is reported, then each one that brings 262,144 more:
  // 65,536 + 262,144 = 327,680, and so on to 851,968. The final 1,000,000 is only 148,032 further
  // but is reported because it reaches the known total.
  EXPECT_EQ(bytes, (std::vector<std::uint64_t>{65'536, 327'680, 589'824, 851'968, 1'000'000}));
  // The version is unknown only while checking; in this run each later status must carry it.
  for (const auto& s : statuses()) EXPECT_EQ(s["latest"].is_null(), s["stage"] == "checking") << s.dump();
  EXPECT_EQ(with_stage("available")[0]["latest"], "1.1.0");
  // The link holds a relative target, "versions/1.1.0", so the comparison is not with a full path.
  EXPECT_EQ(fs::read_symlink(data() / "current"), fs::path("versions") / "1.1.0");
  // The restart is given the program inside the version folder, not the path through the "current"
  // link.
  EXPECT_EQ(restarted_into(), data() / "versions" / "1.1.0" / "briva-assistant");
  EXPECT_FALSE(test_.app->try_state<UpdateGate>()->installing);
  EXPECT_FALSE(test_.app->try_state<UpdateGate>()->update_running);
}

// With no total to reach, the last 148,032 bytes after 851,968 stay below the step and give no
// report, so there are four counts instead of five.
TEST_F(UpdateRunTest, WithoutContentLengthTheTotalIsNull) {
  serve_signed_update(package_of_size(1'000'000), {.content_length = false});
  EXPECT_FALSE(run());
  std::vector<std::uint64_t> bytes;
  for (const auto& s : with_stage("downloading")) {
    bytes.push_back(s["bytes_downloaded"].get<std::uint64_t>());
    EXPECT_TRUE(s["total_bytes"].is_null());
  }
  EXPECT_EQ(bytes, (std::vector<std::uint64_t>{65'536, 327'680, 589'824, 851'968}));
  EXPECT_EQ(last_status()["stage"], "installed");
}

TEST_F(UpdateRunTest, PackagesWhoseSignatureDoesNotHoldAreRefused) {
  const std::string package = package_of_size(4096);
  // The ids are read from the generated keys, as the expected message has to name both of them.
  const auto release_id = update::key_id_hex(update::parse_minisign_public_key(release_keys_->public_key_base64)->key_id);
  const auto other_id = update::key_id_hex(update::parse_minisign_public_key(other_keys_->public_key_base64)->key_id);
  struct Case {
    const char* name;
    std::string signature;
    std::string error;
  };
  // The last two signatures are valid for these very bytes and this key. They fail on the signed
  // comment alone, which keeps an older signed package from being offered as a newer one.
  const Case cases[] = {
      {"signature of other bytes", testing::minisign_sign(*release_keys_, keys_dir_->path(), package + "x", "version:1.1.0"),
       "загрузка не удалась: signature verification failed"},
      {"another key", testing::minisign_sign(*other_keys_, keys_dir_->path(), package, "version:1.1.0"),
       "загрузка не удалась: signature key id " + other_id + " does not match the configured public key " + release_id},
      {"signed as an older version", testing::minisign_sign(*release_keys_, keys_dir_->path(), package, "version:1.0.5"),
       "загрузка не удалась: the package is signed as version 1.0.5, not 1.1.0"},
      {"no version signed", testing::minisign_sign(*release_keys_, keys_dir_->path(), package, "timestamp:1 file:x"),
       "загрузка не удалась: the signed comment names no version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(mutex_);
      statuses_.clear();
    }
    serve_update("1.1.0", package, c.signature);
    EXPECT_FALSE(run());
    const auto last = last_status();
    EXPECT_EQ(last["stage"], "error");
    EXPECT_EQ(last["error"], c.error);
    EXPECT_EQ(last["latest"], "1.1.0");
    EXPECT_TRUE(with_stage("installing").empty());
    // Looks at the link itself, so a "current" left pointing at a missing folder would be noticed
    // too; a plain exists would follow it and answer false.
    EXPECT_FALSE(fs::exists(fs::symlink_status(data() / "current")));
  }
}

// The Russian prefix tells which step failed: the check, the download, the installation, or the
// updater's settings before any of them.
TEST_F(UpdateRunTest, FailuresOfEachStepCarryTheirPrefix) {
  struct Case {
    const char* name;
    std::function<void(UpdateRunTest&)> arrange;
    std::string error_start;
  };
  const Case cases[] = {
      {"manifest answers 500", [](UpdateRunTest& t) { t.server_.set(kManifestPath, {500, "oops"}); },
       "проверка не удалась: could not fetch the update manifest → the server answered with status 500"},
      {"manifest is not JSON", [](UpdateRunTest& t) { t.server_.set(kManifestPath, {200, "<html>"}); },
       "проверка не удалась: invalid update manifest → not JSON"},
      {"manifest without this platform",
       [](UpdateRunTest& t) { t.server_.set(kManifestPath, {200, R"({"version":"2.0.0","platforms":{}})"}); },
       "проверка не удалась: the update manifest offers 2.0.0 but no package for " + platform_key()},
      {"package over plain http elsewhere",
       [](UpdateRunTest& t) {
         // The address is refused while the manifest is read, so the error has the prefix of the
         // check and not that of the download.
         Json manifest = {{"version", "2.0.0"}, {"platforms", {{platform_key(), {{"url", "http://example.invalid/p.tar"}, {"signature", "s"}}}}}};
         t.server_.set(kManifestPath, {200, manifest.dump()});
       },
       "проверка не удалась: invalid update manifest → \"http://example.invalid/p.tar\" uses plain http to another machine"},
      {"package answers 404",
       [](UpdateRunTest& t) {
         // The order matters: the helper sets a good manifest and a good package route, and only
         // then is the package replaced by the 404.
         t.serve_signed_update("pkg");
         t.server_.set(kPackagePath, {404, "gone"});
       },
       "загрузка не удалась: Download request failed with status: 404"},
      {"package unpacks outside its folder",
       [](UpdateRunTest& t) {
         // The archive is signed correctly, so the signature check lets it through and the refusal
         // has to come from unpacking. Unpacked under "versions/1.1.0", the entry would land in
         // "versions/escape", which is looked for below.
         auto entries = testing::program_package_entries("p");
         entries.push_back({"../escape", testing::ArchiveEntry::Kind::File, "x"});
         t.serve_signed_update(testing::make_tar(entries));
       },
       "установка не удалась: archive entry \"../escape\" leaves the package folder"},
      {"no key configured", [](UpdateRunTest& t) { t.make_app("", t.server_.url(kManifestPath)); },
       "сервис обновлений недоступен: no update public key configured"},
      {"endpoint over plain http elsewhere",
       [](UpdateRunTest& t) { t.make_app(release_keys_->public_key_base64, "http://example.invalid/updates/latest.json"); },
       "сервис обновлений недоступен: update endpoint: \"http://example.invalid/updates/latest.json\" uses plain http to another machine"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Two of the cases replace the app with a badly configured one, so each round starts from a
    // good app again.
    SetUp();
    c.arrange(*this);
    {
      std::lock_guard lock(mutex_);
      statuses_.clear();
    }
    EXPECT_FALSE(run());
    const auto last = last_status();
    EXPECT_EQ(last["stage"], "error");
    // rfind with position 0 matches only at the start of the text, so whatever follows the
    // expected part may vary.
    EXPECT_EQ(last["error"].get<std::string>().rfind(c.error_start, 0), 0U) << last["error"];
    EXPECT_FALSE(fs::exists(fs::symlink_status(data() / "current")));
    EXPECT_FALSE(fs::exists(data() / "versions" / "escape"));
    // A failed run must clear the flag too, even when it failed in the middle of unpacking.
    EXPECT_FALSE(test_.app->try_state<UpdateGate>()->installing);
  }
}

TEST_F(UpdateRunTest, AnUnreachableManifestGivesTheCauseChain) {
  std::uint16_t closed_port = 0;
  {
    boost::asio::io_context io;
    // Port 0 lets the system pick a free port. The acceptor closes at the end of the block,
    // leaving a port on which nobody is expected to listen.
    boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    closed_port = probe.local_endpoint().port();
  }
  make_app(release_keys_->public_key_base64, "http://127.0.0.1:" + std::to_string(closed_port) + kManifestPath);
  EXPECT_FALSE(run());
  const auto error = last_status()["error"].get<std::string>();
  // The expected text stops after the last arrow because the innermost cause is worded by the
  // system.
  EXPECT_EQ(error.rfind("проверка не удалась: could not fetch the update manifest → Couldn't connect to server → ", 0), 0U) << error;
}

TEST_F(UpdateRunTest, ACaptureGuardTakenDuringTheDownloadCancelsTheRun) {
  serve_signed_update(package_of_size(1'000'000), {.hold_after = 131'072});
  auto running = start_run();
  ASSERT_TRUE(server_.wait_until_held());
  // The server holding the body does not mean that the client has reported its first chunk yet, so
  // this is waited for separately.
  ASSERT_TRUE(testing::wait_until([&] { return !with_stage("downloading").empty(); }));
  // Taking the guard is what cancels the run, and it stays held until the test ends.
  auto capture = try_acquire_capture_guard(test_.app->try_state<UpdateGate>());
  ASSERT_TRUE(capture);
  // The server is still holding the body here, so the run has to break off a stalled transfer
  // instead of waiting for more data.
  ASSERT_EQ(running.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(running.get());
  const auto all = stages();
  EXPECT_EQ(all.back(), "cancelled");
  EXPECT_EQ(std::count(all.begin(), all.end(), "cancelled"), 1);
  EXPECT_TRUE(with_stage("installing").empty());
  // The cancelled status names no version, although the run had already learned it.
  EXPECT_TRUE(last_status()["latest"].is_null());
  EXPECT_FALSE(fs::exists(fs::symlink_status(data() / "current")));
  EXPECT_FALSE(test_.app->try_state<UpdateGate>()->update_running);
  server_.release();
}

TEST_F(UpdateRunTest, ASecondCallDuringARunAnswersFalseAndSendsNothing) {
  serve_signed_update(package_of_size(300'000), {.hold_after = 65'536});
  auto first = start_run();
  ASSERT_TRUE(server_.wait_until_held());
  // The held run has said all it will until the server goes on.
  ASSERT_TRUE(testing::wait_until([&] { return !with_stage("downloading").empty(); }));
  const auto before = statuses().size();
  // False is also what a normal run returns, so the unchanged number of statuses is the real proof
  // that the second call did nothing.
  EXPECT_FALSE(run());
  EXPECT_EQ(statuses().size(), before);
  server_.release();
  ASSERT_EQ(first.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(first.get());
  const auto all = stages();
  EXPECT_EQ(all.back(), "installed");
  EXPECT_EQ(std::count(all.begin(), all.end(), "checking"), 1);
}

TEST_F(UpdateRunTest, AMeetingStartedWithoutAGuardDuringTheDownloadStopsTheInstall) {
  serve_signed_update(package_of_size(300'000), {.hold_after = 65'536});
  auto running = start_run();
  ASSERT_TRUE(server_.wait_until_held());
  // Sets the meeting state directly and takes no guard, so nothing interrupts the transfer. The
  // run has to notice the state itself between the download and the installation.
  test_.app->try_state<records::AppState>()->lock()->pending_start = true;
  server_.release();
  ASSERT_EQ(running.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(running.get());
  EXPECT_EQ(stages().back(), "cancelled");
  EXPECT_TRUE(with_stage("installing").empty());
  EXPECT_FALSE(fs::exists(fs::symlink_status(data() / "current")));
}

TEST_F(UpdateRunTest, NoRunDuringAMeeting) {
  serve_update("1.1.0", "unused", "unused");
  test_.app->try_state<records::AppState>()->lock()->capture_status.running = true;
  // The refusal comes before the first request and before the first status. It counts as false,
  // not as a cancelled run.
  EXPECT_FALSE(run());
  EXPECT_TRUE(statuses().empty());
  EXPECT_EQ(server_.requests(kManifestPath), 0U);
}

// The coroutine keeps bare pointers to the entry and the promise, so the caller must hold both
// alive until the reply is in; the test does so by waiting on the future.
shell::Task<void> call_body(const commands::Entry* entry, records::CommandContext ctx, std::promise<records::JsonResult>* reply) {
  commands::Args args;  // named: g++ 12 destroys a brace-built argument of a co_await twice
  auto result = co_await entry->async_body(std::move(ctx), std::move(args));
  reply->set_value(std::move(result));
}

// Goes through the command table instead of calling the run directly, so it also covers the lookup
// by name and the conversion of the result to JSON.
TEST_F(UpdateRunTest, TheCommandRepliesWithTheRunsOutcome) {
  serve_update("1.0.0", "unused", "unused");
  const auto* entry = commands::find_command("check_for_updates_now");
  ASSERT_NE(entry, nullptr);
  ASSERT_NE(entry->async_body, nullptr);
  std::promise<records::JsonResult> reply;
  auto future = reply.get_future();
  records::CommandContext ctx{test_.app, "home", "check_for_updates_now"};
  shell::spawn(*test_.app, call_body(entry, ctx, &reply));
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto result = future.get();
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, Json(false));
  EXPECT_EQ(stages(), (std::vector<std::string>{"checking", "up_to_date"}));
}

}  // namespace
}  // namespace briva::update

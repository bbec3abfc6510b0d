/*
 * Carries one update from check to restart as a coroutine, racing its steps against a cancellation
 * signal. The gate hands out a ticket; the steps then check, download, claim the install and
 * install, sending a status at each stage. Blocking work goes to the blocking pool, where the
 * check and the download poll the signal through a stop function. The ticket's guard is held until
 * the race is over and a cancellation has been reported, so runs do not overlap.
 */
#include "update/update_run.hpp"

#include <exception>
#include <optional>
#include <string>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include "logging/log.hpp"
#include "platform/services.hpp"
#include "update/update_gate.hpp"
#include "update/update_overrides.hpp"
#include "update/update_progress.hpp"
#include "update/update_status.hpp"

namespace briva::update {

namespace {

constexpr std::string_view kTarget = "briva_assistant_lib::update_gate";

// Finished covers success, failure and "nothing newer" alike; Cancelled is returned when the gate
// refuses the install.
enum class RunEnd { Finished, Cancelled };

// What the steps of one run share; the blocking steps hold it too.
struct Run {
  std::shared_ptr<shell::App> app;
  std::shared_ptr<UpdateGate> gate;
  std::shared_ptr<UpdateCancelSignal> cancel;
  std::string current;
  std::chrono::steady_clock::time_point started;
  UpdateRunOptions options;
  // Empty until a newer version is offered; from then on status() copies it into each status.
  std::optional<std::string> latest;

  UpdateStatus status(std::string stage) const {
    auto s = make_update_status(std::move(stage), current, started);
    s.latest = latest;
    return s;
  }
  void send(const UpdateStatus& s) const { emit_update_status_if_current(*gate, *app, s); }
  void fail(std::string_view prefix, const std::string& error) const {
    auto s = status("error");
    s.error = fmt::format("{}{}", prefix, error);
    log::warn(kTarget, "updater: update run failed", {{"error", log::ErrorText{*s.error}}});
    send(s);
  }
};

// The callable is a parameter so that it lives in the coroutine's frame while the body runs. A
// lambda coroutine would keep its captures in the lambda object instead, which could go first.
template <class F>
shell::Task<std::invoke_result_t<F>> call_in_coroutine(F fn) {
  co_return fn();
}

// Runs blocking work on the blocking pool. Unlike shell::run_blocking it
// does not pass a cancellation of ours on to the pool's task: with Boost
// 1.81 a spawned task that finishes without switching threads after being
// cancelled rethrows at its top and ends the process. The stop flag ends
// the work instead. The result travels in an optional because the spawn
// needs a default-made value and a Result has none.
template <class F>
shell::Task<std::invoke_result_t<F>> on_blocking_pool(shell::App& app, F fn) {
  auto wrapped = [fn = std::move(fn)] { return std::optional<std::invoke_result_t<F>>(fn()); };
  // The empty slot stands in for this coroutine's own, so cancelling the race does not reach the
  // pool's task. The await ends only when fn returns, which is why long work has to watch the stop
  // flag.
  auto result = co_await boost::asio::co_spawn(
      app.blocking_executor(), call_in_coroutine(std::move(wrapped)),
      boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(), boost::asio::use_awaitable));
  co_return std::move(*result);
}

// The early returns send a closing status themselves, except the refused install, whose
// "cancelled" status is left to run_update_check.
shell::Task<RunEnd> update_steps(std::shared_ptr<Run> run) {
  run->send(run->status("checking"));
  auto settings = updater_settings(*run->app);
  // Bad settings and a failed create end up in the same Result, so one branch reports both.
  auto made = settings ? update::Updater::create(*settings) : Result<update::Updater>(err(settings.error()));
  if (!made) {
    run->fail("сервис обновлений недоступен: ", made.error());
    co_return RunEnd::Finished;
  }
  auto updater = std::make_shared<update::Updater>(std::move(*made));
  // Called from the pool's threads; it owns a share of the signal, and fired() takes the signal's
  // lock.
  net::StopRequested stop = [cancel = run->cancel] { return cancel->fired(); };

  auto check_job = [updater, stop] { return updater->check(stop); };
  auto checked = co_await on_blocking_pool(*run->app, std::move(check_job));
  if (!checked) {
    run->fail("проверка не удалась: ", checked.error());
    co_return RunEnd::Finished;
  }
  // The outer Result tells whether the check worked, the inner value whether there is something
  // newer to install.
  if (!*checked) {
    run->send(run->status("up_to_date"));
    co_return RunEnd::Finished;
  }
  auto offered = std::move(**checked);
  run->latest = offered.version;
  run->send(run->status("available"));

  auto progress = std::make_shared<DownloadProgressStep>();
  net::BlockCallback on_block = [run, progress](std::size_t bytes, std::optional<std::uint64_t> total) {
    // Blocks that DownloadProgressStep passes over send no status, which keeps small blocks from
    // flooding the receiver.
    if (auto report = progress->add(bytes, total)) {
      auto s = run->status("downloading");
      s.bytes_downloaded = report->bytes_downloaded;
      s.total_bytes = report->total_bytes;
      run->send(s);
    }
  };
  auto download_job = [updater, offered, on_block, stop] { return updater->download(offered, on_block, stop); };
  auto downloaded = co_await on_blocking_pool(*run->app, std::move(download_job));
  if (!downloaded) {
    run->fail("загрузка не удалась: ", downloaded.error());
    co_return RunEnd::Finished;
  }

  // The last point at which the gate can cancel the run. If a capture or shutdown came first, the
  // claim is refused; once it is granted, both are refused until the guard goes, so the install
  // job needs no stop function.
  auto install_guard = try_begin_install(run->gate, *run->app);
  if (!install_guard) co_return RunEnd::Cancelled;  // the downloaded package is dropped
  run->send(run->status("installing"));
  auto package = std::make_shared<update::VerifiedPackage>(std::move(*downloaded));
  auto install_job = [updater, package] { return updater->install(*package); };
  auto installed = co_await on_blocking_pool(*run->app, std::move(install_job));
  if (!installed) {
    run->fail("установка не удалась: ", installed.error());
    // Captures are possible again as soon as the failure has been sent.
    install_guard->release();
    co_return RunEnd::Finished;
  }
  log::info(kTarget, "updater: installed", {{"version", installed->version}, {"directory", installed->directory.string()}});
  run->send(run->status("installed"));
  // The install guard is still held, so the gate lets no capture begin during the delay before the
  // restart.
  co_await shell::sleep_for(run->options.restart_delay);
  run->options.restart(*run->app, *installed);
  co_return RunEnd::Finished;
}

// The steps never end in an exception: the race below would otherwise wait
// for a cancellation that may never come.
shell::Task<RunEnd> update_procedure(std::shared_ptr<Run> run) {
  try {
    co_return co_await update_steps(run);
  } catch (const std::exception& e) {
    // After a cancellation the next co_await in the steps throws; that is the expected way out and
    // is not logged as an error.
    if (!run->cancel->fired()) log::error(kTarget, "updater: update run stopped", {{"error", log::ErrorText{e.what()}}});
  }
  co_return RunEnd::Finished;
}

}  // namespace

Result<update::UpdaterSettings> updater_settings(shell::App& app) {
  const auto& plugins = app.context().plugins;
  auto plugin = plugins.find("updater");
  if (plugin == plugins.end() || !plugin->is_object()) return err("the updater has no settings");
  update::UpdaterSettings settings;
  if (auto endpoints = plugin->find("endpoints"); endpoints != plugin->end() && endpoints->is_array()) {
    // The first non-empty string is used; the ones after it are not fallbacks.
    for (const auto& endpoint : *endpoints) {
      if (endpoint.is_string() && !endpoint.get<std::string>().empty()) {
        settings.endpoint = endpoint.get<std::string>();
        break;
      }
    }
  }
  if (auto key = plugin->find("pubkey"); key != plugin->end() && key->is_string()) settings.public_key = key->get<std::string>();
  // Applied before the checks for empty values, so a test run can supply an endpoint and key that
  // the settings leave out. The "updater" section itself must still exist.
  apply_updater_overrides(settings.endpoint, settings.public_key, app.test_control_enabled(), updater_overrides_from_env());
  if (settings.endpoint.empty()) return err("no update endpoint configured");
  if (settings.public_key.empty()) return err("no update public key configured");
  if (!app.services().paths) return err("no data folder");
  auto data_dir = app.services().paths->app_data_dir();
  if (!data_dir) return err(data_dir.error());
  settings.data_dir = *data_dir;
  const auto system = platform::system_info();
  settings.platform = fmt::format("{}-{}", system.os, system.arch);
  settings.current_version = app.context().version;
  settings.http.connect_timeout = std::chrono::seconds(10);
  settings.http.total_timeout = std::chrono::seconds(60);
  return settings;
}

void restart_into_installed(shell::App& app, const update::InstalledPackage& installed) {
  log::info(kTarget, "updater: restarting into the installed version", {{"version", installed.version}});
  // Given up before the spawn, so that the new process does not run into this one's claim.
  if (auto single = app.services().single_instance) single->release();
  if (auto started = platform::spawn_program(installed.program, {}); !started)
    log::error(kTarget, "updater: restart failed", {{"error", log::ErrorText{started.error()}}});
  // Reached even when the spawn failed; that failure is only logged.
  app.exit(0);
}

// True means cancelled. False covers a finished run, a failed one and one the gate refused to
// start.
shell::Task<bool> run_update_check(std::shared_ptr<shell::App> app, UpdateRunOptions options) {
  auto gate = app->try_state<UpdateGate>();
  if (!gate) co_return false;
  auto ticket = try_begin_update_run(gate, *app);
  if (!ticket) co_return false;
  if (!options.restart) options.restart = restart_into_installed;

  auto run = std::make_shared<Run>();
  run->app = app;
  run->gate = gate;
  run->cancel = ticket->cancel;
  run->current = app->context().version;
  run->started = std::chrono::steady_clock::now();
  run->options = std::move(options);

  // Whichever ends first decides: the steps, or the cancellation that a
  // capture guard or shutdown fires.
  using boost::asio::experimental::awaitable_operators::operator||;
  auto steps = update_procedure(run);
  auto cancelled_wait = ticket->cancel->wait();
  // The operator cancels the loser but also waits for it to end. Cancelled steps therefore let
  // their pool work return first, and nothing of the run is still working after this line.
  auto outcome = co_await (std::move(steps) || std::move(cancelled_wait));
  // Index 1 is the wait and index 0 the steps, so std::get<0> is evaluated only when the steps
  // won.
  const bool cancelled = outcome.index() == 1 || std::get<0>(outcome) == RunEnd::Cancelled;
  if (cancelled) {
    log::info(kTarget, "updater: update run cancelled");
    // Sent directly: the hook is gone, so the checked send would drop it.
    emit_update_status(*app, make_update_status("cancelled", run->current, run->started));
  }
  // Released after the "cancelled" status, so that the first status of a following run cannot
  // overtake it.
  ticket->guard.release();
  co_return cancelled;
}

shell::Task<records::JsonResult> check_for_updates_now(records::CommandContext ctx) {
  const bool cancelled = co_await run_update_check(ctx.app);
  co_return records::JsonResult(shell::Json(cancelled));
}

}  // namespace briva::update

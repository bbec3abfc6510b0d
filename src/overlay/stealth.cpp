/*
 * Keeps one on/off setting in a small JSON file and switches the protected windows to match it.
 * Loading goes from the path through a strict parse, and every outcome other than a valid stored
 * value ends as on. Switching takes the protection runtime's mutex, applies the mode to the
 * windows, and only then writes the file, updates the shared state and tells listeners, so none of
 * them learns of a mode that failed to apply. set_stealth_mode sends that job through the worker.
 */
#include "overlay/stealth.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "logging/log.hpp"
#include "records/app_state.hpp"

namespace briva::overlay {

namespace {

constexpr std::string_view kStealthFileTarget = kStealthTarget;

// Counts the top-level "enabled" keys and remembers their value, so a
// duplicate key is seen (an ordinary parse keeps only the last one).
class StealthSax : public nlohmann::json_sax<nlohmann::json> {
 public:
  int enabled_count = 0;
  // Value of the latest top-level "enabled"; empty when none was seen or the latest was not a
  // boolean.
  std::optional<bool> enabled;
  bool top_is_object = false;

  // Each value callback reports to value(), and the non-boolean ones pass false so that a wrong
  // type under "enabled" is noticed.
  bool null() override { return value(false, std::nullopt); }
  bool boolean(bool v) override { return value(true, v); }
  bool number_integer(number_integer_t) override { return value(false, std::nullopt); }
  bool number_unsigned(number_unsigned_t) override { return value(false, std::nullopt); }
  bool number_float(number_float_t, const string_t&) override { return value(false, std::nullopt); }
  bool string(string_t&) override { return value(false, std::nullopt); }
  bool binary(binary_t&) override { return value(false, std::nullopt); }
  bool start_object(std::size_t) override {
    if (depth_ == 0) top_is_object = true;
    // Reported before the depth rises, so in {"enabled":{}} the object is judged at depth 1, where
    // its key stands, and counts as a wrong type. start_array keeps the same order.
    bool ok = value(false, std::nullopt);
    ++depth_;
    return ok;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    bool ok = value(false, std::nullopt);
    ++depth_;
    return ok;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool key(string_t& k) override {
    // Depth 1 is the inside of the top-level object, so the key in {"a":{"enabled":true}}, at
    // depth 2, is not counted.
    key_is_enabled_ = depth_ == 1 && k == "enabled";
    if (key_is_enabled_) ++enabled_count;
    return true;
  }
  // Returning false makes sax_parse itself return false.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // Takes the first value after a matching key and clears the flag, so later values are ignored.
  // The wrong-type mark stays once set. Returning true keeps the parse going to the end, which is
  // how a second "enabled" gets counted.
  bool value(bool is_bool, std::optional<bool> v) {
    if (depth_ == 1 && key_is_enabled_) {
      key_is_enabled_ = false;
      wrong_type_ = wrong_type_ || !is_bool;
      enabled = is_bool ? v : std::nullopt;
    }
    return true;
  }

 public:
  bool wrong_type() const { return wrong_type_; }

 private:
  int depth_ = 0;
  bool key_is_enabled_ = false;
  bool wrong_type_ = false;
};

}  // namespace

// The folder is created even when the caller only wants to read; a folder that already exists is
// no error.
Result<std::filesystem::path> stealth_state_path(const shell::App& app) {
  auto dir = app.services().paths->app_config_dir();
  if (!dir) return err("app_config_dir: " + dir.error());
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec) return err("mkdir app_config_dir: " + ec.message());
  return *dir / "stealth.json";
}

std::optional<bool> parse_stealth_state(std::string_view content) {
  StealthSax sax;
  // Strict: anything but whitespace after the object fails the parse.
  if (!nlohmann::json::sax_parse(content.begin(), content.end(), &sax, nlohmann::json::input_format_t::json, true))
    return std::nullopt;
  // {"enabled":true,"x":1} passes with true. {"enabled":true,"enabled":true} fails on the count,
  // and [true] fails because the top is not an object.
  if (!sax.top_is_object || sax.enabled_count != 1 || sax.wrong_type() || !sax.enabled) return std::nullopt;
  return sax.enabled;
}

bool restore_stealth_mode(const shell::App& app) {
  auto path = stealth_state_path(app);
  if (!path) {
    log::warn(kStealthFileTarget, "stealth: load failed (config_dir) — fallback ON", {{"error", path.error()}});
    return true;
  }
  // Only a file that is not there is a first run; one that cannot be
  // looked at counts as unreadable below.
  std::error_code ec;
  if (std::filesystem::status(*path, ec).type() == std::filesystem::file_type::not_found) {
    log::info(kStealthFileTarget, "stealth: no persisted state — first run, default ON");
    return true;
  }
  std::ifstream in(*path, std::ios::binary);
  std::ostringstream content;
  // This copy goes through the stream buffer, so `in` keeps the state left by opening it. After a
  // failed open neither good() nor eof() holds, and nothing is parsed. An empty file is parsed as
  // empty text and fails there.
  content << in.rdbuf();
  std::optional<bool> enabled;
  if (!ec && (in.good() || in.eof())) enabled = parse_stealth_state(content.str());
  if (!enabled) {
    log::warn(kStealthFileTarget, "stealth: file unreadable/corrupt — fallback ON", {{"path", path->string()}});
    return true;
  }
  log::info(kStealthFileTarget, "stealth: loaded persisted state", {{"enabled", *enabled}});
  return *enabled;
}

void save_stealth_state(const shell::App& app, bool enabled) {
  auto path = stealth_state_path(app);
  if (!path) {
    log::warn(kStealthFileTarget, "stealth: save failed (config_dir)", {{"error", path.error()}});
    return;
  }
  const std::string content = nlohmann::json{{"enabled", enabled}}.dump();
  std::ofstream out(*path, std::ios::binary | std::ios::trunc);
  out << content;
  // Closing flushes the buffered text, so a write that fails only at this point still shows in the
  // check below.
  out.close();
  if (!out) {
    std::error_code ec(errno, std::generic_category());
    log::warn(kStealthFileTarget, "stealth: write failed", {{"error", ec.message()}, {"path", path->string()}});
  }
}

void emit_bool_event(shell::App& app, std::string_view event, bool value) { app.emit(event, shell::Json(value)); }

Status apply_stealth_job(shell::App& app, bool enabled) {
  auto runtime = require_protection_runtime(app);
  if (!runtime) return err("protection runtime is not managed");
  // Held to the end of the job, so no other job taking this mutex can come between the change, the
  // file and the event. The mutex is not recursive: callers must not hold it.
  std::lock_guard job_lock(runtime->mutex);
  // Read before anything changes, as the mode to go back to.
  const bool previous = current_stealth_mode(app);
  auto applied = apply_stealth(app, enabled);
  if (!applied) {
    if (auto restored = apply_stealth(app, previous); !restored)
      log::error(kStealthFileTarget, "stealth: failed to restore previous mode", {{"restore", restored.error()}});
    // The caller gets the first failure, even when going back failed as well.
    return applied;
  }
  // A failed write does not stop the job: the new mode stays in force and is still announced, but
  // the file may not hold it at the next start.
  save_stealth_state(app, enabled);
  if (auto state = app.try_state<records::AppState>()) state->lock()->stealth_enabled = enabled;
  emit_bool_event(app, "stealth-changed", enabled);
  return {};
}

// The mode does not change here, so nothing is saved or emitted.
Status reapply_stealth_job(shell::App& app) {
  auto runtime = require_protection_runtime(app);
  if (!runtime) return err("protection runtime is not managed");
  std::lock_guard job_lock(runtime->mutex);
  return apply_stealth(app, current_stealth_mode(app));
}

Status set_stealth_mode(shell::App& app, bool enabled) {
  // The job can hold app by reference because the caller waits for its answer.
  return post_protection_job<void>(app, [&app, enabled] { return apply_stealth_job(app, enabled); });
}

}  // namespace briva::overlay

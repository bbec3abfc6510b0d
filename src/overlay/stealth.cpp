#include "overlay/stealth.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "logging/log.hpp"
#include "records/tray_icon.hpp"

namespace briva::overlay {

namespace {

constexpr std::string_view kTarget = "briva_assistant_lib::stealth";

// Counts the top-level "enabled" keys and remembers their value, so a
// duplicate key is seen (an ordinary parse keeps only the last one).
class StealthSax : public nlohmann::json_sax<nlohmann::json> {
 public:
  int enabled_count = 0;
  std::optional<bool> enabled;
  bool top_is_object = false;

  bool null() override { return value(false, std::nullopt); }
  bool boolean(bool v) override { return value(true, v); }
  bool number_integer(number_integer_t) override { return value(false, std::nullopt); }
  bool number_unsigned(number_unsigned_t) override { return value(false, std::nullopt); }
  bool number_float(number_float_t, const string_t&) override { return value(false, std::nullopt); }
  bool string(string_t&) override { return value(false, std::nullopt); }
  bool binary(binary_t&) override { return value(false, std::nullopt); }
  bool start_object(std::size_t) override {
    if (depth_ == 0) top_is_object = true;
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
    key_is_enabled_ = depth_ == 1 && k == "enabled";
    if (key_is_enabled_) ++enabled_count;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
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
  if (!sax.top_is_object || sax.enabled_count != 1 || sax.wrong_type() || !sax.enabled) return std::nullopt;
  return sax.enabled;
}

bool restore_stealth_mode(const shell::App& app) {
  auto path = stealth_state_path(app);
  if (!path) {
    log::warn(kTarget, "stealth: load failed (config_dir) — fallback ON", {{"error", path.error()}});
    return true;
  }
  std::error_code ec;
  (void)std::filesystem::status(*path, ec);
  if (ec || !std::filesystem::exists(*path, ec)) {
    log::info(kTarget, "stealth: no persisted state — first run, default ON");
    return true;
  }
  std::ifstream in(*path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  std::optional<bool> enabled;
  if (in.good() || in.eof()) enabled = parse_stealth_state(content.str());
  if (!enabled) {
    log::warn(kTarget, "stealth: file unreadable/corrupt — fallback ON", {{"path", path->string()}});
    return true;
  }
  log::info(kTarget, "stealth: loaded persisted state", {{"enabled", *enabled}});
  return *enabled;
}

bool current_stealth_mode(const shell::App& app) {
  auto runtime = app.try_state<ProtectionRuntime>();
  return runtime ? runtime->capture_protection.load() : true;
}

Status apply_stealth(shell::App& app, bool enabled) {
  std::string failures;
  for (auto label : kProtectedWindows) {
    if (auto window = app.get_window(label)) {
      if (auto done = window->set_content_protected(enabled); !done) failures += (failures.empty() ? "" : "; ") + done.error();
    }
  }
  if (auto tray = app.tray(std::string(records::kTrayIconId))) tray->set_visible(!enabled);
  if (!failures.empty()) return err(failures);
  return {};
}

}  // namespace briva::overlay

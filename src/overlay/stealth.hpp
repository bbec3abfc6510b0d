#pragma once
// Stealth mode: the protected windows are excluded from screen capture and
// the tray icon is hidden. The mode is restored from "stealth.json" at start.
#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/result.hpp"
#include "platform/shell/app.hpp"

namespace briva::overlay {

// Capture-protection state; its mutex serialises every application.
struct ProtectionRuntime {
  explicit ProtectionRuntime(bool stealth) : capture_protection(stealth) {}
  std::mutex mutex;
  std::atomic<bool> capture_protection;
};

inline constexpr std::string_view kProtectedWindows[] = {"main", "home", "meeting-prompt"};

// "stealth.json" in the configuration folder, which is created when missing.
Result<std::filesystem::path> stealth_state_path(const shell::App& app);

// The stored mode of a "stealth.json" text, or nullopt when it is not an
// object with exactly one boolean "enabled" (other keys ignored) and nothing
// but whitespace after it.
std::optional<bool> parse_stealth_state(std::string_view content);

// Reads the file once at start; missing, corrupt or unreachable means on.
bool restore_stealth_mode(const shell::App& app);

bool current_stealth_mode(const shell::App& app);

// Applies the flag to each existing protected window and shows the tray icon
// exactly when the flag is off.
Status apply_stealth(shell::App& app, bool enabled);

}  // namespace briva::overlay

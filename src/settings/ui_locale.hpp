#pragma once
// Puts the stored interface language onto the program's own native texts:
// window titles, tray labels and the recording indicator's tooltip.
#include <functional>
#include <string>
#include <string_view>

#include "platform/shell/app.hpp"

namespace briva::settings {

// The source text in the stored `ui_locale` ("en" when the settings cannot
// be read). Reads the file without the lock; never fails.
std::string text_in_stored_locale(const shell::App& app, std::string_view source);

// Relabels the tray menu in the stored language on the main thread; returns
// at once. A failure to queue is logged.
void queue_tray_label_update(shell::App& app);

// The tray's recording indicator (window brand icons, tray icon, tooltip),
// which the tray registers as a managed state once it is built; without it
// a language change has no indicator to repaint.
struct RecordingIndicatorHook {
  std::function<void(shell::App&, bool dark_theme, bool recording)> set_recording_indicator;
};

// Retitles every window with the translated product name, queues the tray
// relabelling and re-applies the whole recording indicator for the theme of
// the home window (else of the overlay) and the capture state. Every failure
// is logged and passed over.
void apply_ui_locale(shell::App& app);

}  // namespace briva::settings

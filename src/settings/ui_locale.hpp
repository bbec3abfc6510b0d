#pragma once
// Puts the stored interface language onto the program's own native texts:
// window titles, tray labels and the tray tooltip.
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

// Sets the tray tooltip for the recording state ("Brivaneth: идёт запись"
// or the product name, translated) on the main thread and waits for it.
void refresh_recording_tooltip(shell::App& app, bool recording);

// Retitles every window with the translated product name, queues the tray
// relabelling and re-applies the recording tooltip from the capture state.
// Every failure is logged and passed over.
void apply_ui_locale(shell::App& app);

}  // namespace briva::settings

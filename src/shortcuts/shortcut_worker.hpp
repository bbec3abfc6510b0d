#pragma once
// The shortcut worker "assistant-shortcuts": it owns the global shortcut
// registrations and also runs the queued home and overlay window jobs, one
// at a time, in the order received.
#include <cstdint>
#include <memory>

#include "platform/shell/app.hpp"
#include "records/shortcut_runtime.hpp"
#include "records/shortcut_settings.hpp"

namespace briva::shortcuts {

// Body of the thread "assistant-shortcuts".
void shortcut_worker(std::shared_ptr<shell::App> app, Receiver<records::ShortcutCommand> commands, records::GlobalShortcutSettings initial_table);

// The handler given to the global-shortcut plugin; never waits.
void on_global_shortcut_event(shell::App& app, std::uint32_t shortcut_id, shell::ShortcutState state);

}  // namespace briva::shortcuts

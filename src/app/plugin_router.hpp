#pragma once
// The shell's plugin commands ("plugin:<plugin>|<command>"): the access test
// by the caller's capability first, then the plugin's handler.
#include <functional>
#include <string>

#include "platform/shell/app.hpp"

namespace briva::app {

using PluginHandler = std::function<void(shell::App&, shell::InvokeRequest, shell::InvokeReply)>;

// Adds or replaces the handler of one plugin (e.g. "event").
void register_plugin_handler(const std::string& plugin, PluginHandler handler);

// The router given to the shell.
void route_plugin_command(shell::App& app, shell::InvokeRequest request, shell::InvokeReply reply);

// Exit and restart from a page go through the same checks as the tray's
// exit: refused while a meeting or an update runs, a finish drains, a
// capture guard is held or the journals are not on disk. Passing begins the
// shutdown (the update gate closes for good).
Status check_process_exit_allowed(shell::App& app);

}  // namespace briva::app

#pragma once
// Which plugin commands each window may call. Only `main` and `home` hold a
// capability; every other window may call no plugin command at all. The
// application's own named commands are not subject to this table.
#include <span>
#include <string>
#include <string_view>

namespace briva::config {

struct PermittedCommand {
  std::string_view key;  // "plugin:<plugin>|<command>"
  bool main;
  bool home;
};

// The permitted-command table, sorted by key.
std::span<const PermittedCommand> permitted_commands();

bool plugin_command_permitted(std::string_view key, std::string_view window_label);

// "Command {} not allowed by ACL"
std::string acl_refusal(std::string_view key);

// The opener's URL scope: mailto:*, tel:*, http://*, https://*.
bool opener_url_in_scope(std::string_view url);

}  // namespace briva::config

#pragma once
// Routes GLib's structured log writer (used by libsecret and GLib itself)
// into the logging facility as bridged plain log lines: the log domain
// becomes "log.target", CODE_FILE and CODE_LINE become "log.file" and
// "log.line".

namespace briva::log {

// Sets GLib's log writer. GLib accepts a writer once per process, so later
// calls do nothing.
void install_glib_log_bridge();

}  // namespace briva::log

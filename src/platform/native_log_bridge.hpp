#pragma once
// Routes the log output of the system libraries the program uses (on Linux
// GLib's structured log writer, used by libsecret and GLib itself) into the
// logging facility as bridged plain log lines: the log domain becomes
// "log.target", the source file and line become "log.file" and "log.line".

namespace briva::platform {

// The system libraries accept one writer per process, so later calls do
// nothing.
void install_native_log_bridge();

}  // namespace briva::platform

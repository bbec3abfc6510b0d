#pragma once
// The X11 helpers the desktop facilities share (screen capture, global
// hotkeys, key state): a display connection that closes itself, and a trap
// that turns the X errors of a few requests into an error value.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.hpp"

// Xlib's types, declared here so that its macros (Status among them) stay
// out of every file that only passes a display along.
struct _XDisplay;

namespace briva::platform {

class X11Display {
 public:
  // The display DISPLAY names; the error says which one could not be opened.
  static Result<X11Display> open();

  _XDisplay* get() const { return display_.get(); }
  unsigned long root() const;  // the default screen's root window

 private:
  struct Closer {
    void operator()(_XDisplay* display) const;
  };
  explicit X11Display(_XDisplay* display) : display_(display) {}
  std::unique_ptr<_XDisplay, Closer> display_;
};

// "DISPLAY=:99" or "DISPLAY unset": which display a failure is about.
std::string x11_display_name();

// While alive, X errors go to this trap instead of ending the process.
// Xlib has one error handler per process, so traps take turns.
class X11ErrorTrap {
 public:
  explicit X11ErrorTrap(_XDisplay* display);
  ~X11ErrorTrap();
  X11ErrorTrap(const X11ErrorTrap&) = delete;
  X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

  // XSync, then the first error since the trap was set (its X text and the
  // request's major code), if any. The trap keeps catching afterwards.
  Status sync();
  // The X error code of the first error, once sync() reported one.
  std::optional<int> error_code() const { return error_code_; }

 private:
  _XDisplay* display_;
  std::unique_lock<std::mutex> turn_;
  std::optional<int> error_code_;
};

}  // namespace briva::platform

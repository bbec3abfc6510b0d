/*
 * Opens X connections that close with their owner, and turns X errors within a scope into error
 * values. A trap takes the process-wide turn, drains older errors and installs record_error, which
 * fills the shared trapped_error for sync() to read. The turn lasts for the trap's whole life, so
 * a thread must not create a second trap while its first one lives.
 */
#include "platform/linux/x11_display.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include <X11/Xlib.h>
#undef Status

namespace briva::platform {

namespace {

std::mutex trap_turn;
// Written by the handler while a trap holds its turn; read by that trap.
std::optional<XErrorEvent> trapped_error;
XErrorHandler previous_handler = nullptr;

int record_error(Display*, XErrorEvent* event) {
  if (!trapped_error) trapped_error = *event;
  return 0;
}

}  // namespace

void X11Display::Closer::operator()(_XDisplay* display) const { XCloseDisplay(display); }

unsigned long X11Display::root() const { return DefaultRootWindow(display_.get()); }

std::string x11_display_name() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return "DISPLAY unset";
  return fmt::format("DISPLAY={}", name);
}

Result<X11Display> X11Display::open() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return err("no X display (DISPLAY unset)");
  Display* display = XOpenDisplay(name);
  if (!display) return err(fmt::format("cannot open X display \"{}\"", name));
  return X11Display(display);
}

X11ErrorTrap::X11ErrorTrap(Display* display) : display_(display), turn_(trap_turn) {
  XSync(display_, False);  // errors of earlier requests are not this trap's
  trapped_error.reset();
  previous_handler = XSetErrorHandler(record_error);
}

X11ErrorTrap::~X11ErrorTrap() {
  // Errors from requests made since the last sync() arrive here, while record_error is still
  // installed; otherwise they would reach the previous handler.
  XSync(display_, False);
  XSetErrorHandler(previous_handler);
  trapped_error.reset();
}

// The recorded error is not cleared, so once a request has failed, each later sync() on this trap
// reports that same first error.
Status X11ErrorTrap::sync() {
  XSync(display_, False);
  if (!trapped_error) return {};
  char text[256] = {};
  XGetErrorText(display_, trapped_error->error_code, text, sizeof text);
  error_code_ = trapped_error->error_code;
  return err(fmt::format("{} (request {})", text, static_cast<int>(trapped_error->request_code)));
}

}  // namespace briva::platform

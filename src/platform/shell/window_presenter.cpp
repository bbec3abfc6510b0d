/*
 * Reduces a window snapshot to the values a presenter needs to make a native window match the
 * model, copied so the result outlives the snapshot.
 */
#include "platform/shell/window_presenter.hpp"

namespace briva::shell {

NativeWindowTarget native_target_of(const WindowSnapshot& snapshot) {
  NativeWindowTarget target;
  target.title = snapshot.title;
  target.visible = snapshot.visible;
  target.minimized = snapshot.minimized;
  target.maximized = snapshot.maximized;
  target.always_on_top = snapshot.always_on_top;
  target.skip_taskbar = snapshot.skip_taskbar;
  target.resizable = snapshot.resizable;
  target.focusable = snapshot.focusable;
  target.decorations = snapshot.decorations;
  target.transparent = snapshot.transparent;
  target.ignore_cursor_events = snapshot.ignore_cursor_events;
  target.position = snapshot.position;
  target.size = snapshot.size;
  // The size limits stay optional and in logical units, unlike the physical position and size
  // above.
  target.min_size = snapshot.min_size;
  target.max_size = snapshot.max_size;
  return target;
}

}  // namespace briva::shell

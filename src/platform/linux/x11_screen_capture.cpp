/*
 * Lists monitors and copies a rectangle of the root window into BGRA pixels. Each public call
 * opens its own X connection and closes it on return, so no X state is kept between calls. A
 * capture tries shared memory first and falls back to a plain image when that cannot be set up;
 * both paths end in x11_pixels_to_bgra, which accepts one family of pixel layouts and rejects the
 * rest. X errors are caught by a trap around the image requests.
 */
#include "platform/linux/x11_screen_capture.hpp"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <bit>
#include <optional>

#include <fmt/format.h>

#include "platform/linux/x11_display.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#undef Status

namespace briva::platform {

namespace {

// Moves the masked bits down to bit 0 and scales them to 0-255. With mask 0xff00, pixel 0x123456
// gives 0x34 directly; a 10-bit mask has top 1023, so the value 512 becomes 512 * 255 / 1023 =
// 127.
std::uint8_t channel(std::uint32_t pixel, std::uint32_t mask) {
  // countr_zero of 0 is 32, and shifting a 32-bit value by 32 is undefined.
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const std::uint32_t value = (pixel & mask) >> shift;
  const std::uint32_t top = mask >> shift;
  return static_cast<std::uint8_t>(top == 255 ? value : value * 255 / top);
}

X11PixelFormat format_of(const XImage& image, const Visual& visual) {
  X11PixelFormat format;
  format.depth = image.depth;
  format.bits_per_pixel = image.bits_per_pixel;
  format.msb_first = image.byte_order == MSBFirst;
  // Xlib keeps masks as unsigned long; 32 bits are enough because the converter accepts only
  // 32-bit pixels.
  format.red_mask = static_cast<std::uint32_t>(visual.red_mask);
  format.green_mask = static_cast<std::uint32_t>(visual.green_mask);
  format.blue_mask = static_cast<std::uint32_t>(visual.blue_mask);
  format.true_color = visual.c_class == TrueColor;
  return format;
}

// A shared-memory segment that is removed once nobody maps it.
struct ShmImage {
  XImage* image = nullptr;
  XShmSegmentInfo info{};
  Display* display = nullptr;
  bool attached = false;
  // Runs after any early return of capture_shm, so each step checks whether its resource was
  // obtained. The server detaches before the image header and then the local mapping go away.
  ~ShmImage() {
    if (attached) XShmDetach(display, &info);
    if (image) {
      image->data = nullptr;  // the segment is unmapped by shmdt, not freed
      XDestroyImage(image);
    }
    if (info.shmaddr && info.shmaddr != reinterpret_cast<char*>(-1)) shmdt(info.shmaddr);
  }
};

// Nothing when the shared-memory path is unusable here (a remote display);
// the caller then asks for a plain image.
std::optional<Result<BgraImage>> capture_shm(Display* display, ::Window root, int x, int y, unsigned width, unsigned height) {
  if (!XShmQueryExtension(display)) return std::nullopt;
  const int screen = DefaultScreen(display);
  Visual* visual = DefaultVisual(display, screen);
  ShmImage shm;
  shm.display = display;
  // Creates only the header, with no pixel memory. Xlib works out bytes_per_line, and the segment
  // is sized from that so row padding is included.
  shm.image = XShmCreateImage(display, visual, DefaultDepth(display, screen), ZPixmap, nullptr, &shm.info, width, height);
  if (!shm.image) return std::nullopt;
  shm.info.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(shm.image->bytes_per_line) * shm.image->height, IPC_CREAT | 0600);
  if (shm.info.shmid < 0) return std::nullopt;
  shm.info.shmaddr = shm.image->data = static_cast<char*>(shmat(shm.info.shmid, nullptr, 0));
  // Marked for removal at once, so no segment outlives this process.
  shmctl(shm.info.shmid, IPC_RMID, nullptr);
  // shmat reports failure as the address -1, not null; the destructor tests for the same value
  // before it unmaps.
  if (shm.info.shmaddr == reinterpret_cast<char*>(-1)) return std::nullopt;
  shm.info.readOnly = False;
  X11ErrorTrap trap(display);
  // Linux still lets the X server attach by id a segment already marked for removal, as long as
  // this process has it mapped.
  XShmAttach(display, &shm.info);
  // The extension can be present although the server cannot reach this machine's memory. That
  // shows only as an error of the attach request, and attached stays false so that no detach is
  // sent.
  if (!trap.sync().ok()) return std::nullopt;
  shm.attached = true;
  XShmGetImage(display, root, shm.image, x, y, AllPlanes);
  // Once attaching has worked, a failure concerns the request itself, such as a rectangle reaching
  // outside the root window. It is returned as an error instead of triggering the fallback.
  if (auto synced = trap.sync(); !synced) return Result<BgraImage>(err("XShmGetImage: " + synced.error()));
  return x11_pixels_to_bgra(format_of(*shm.image, *visual), reinterpret_cast<const std::uint8_t*>(shm.image->data),
                            static_cast<std::uint32_t>(shm.image->bytes_per_line), width, height);
}

Result<BgraImage> capture_plain(Display* display, ::Window root, int x, int y, unsigned width, unsigned height) {
  X11ErrorTrap trap(display);
  XImage* image = XGetImage(display, root, x, y, width, height, AllPlanes, ZPixmap);
  // An image can exist even though an error was recorded, so it is freed here; a null image
  // without an error gets its own text.
  if (auto synced = trap.sync(); !synced || !image) {
    if (image) XDestroyImage(image);
    return err("XGetImage: " + (synced ? std::string("no image") : synced.error()));
  }
  Visual* visual = DefaultVisual(display, DefaultScreen(display));
  auto pixels = x11_pixels_to_bgra(format_of(*image, *visual), reinterpret_cast<const std::uint8_t*>(image->data),
                                   static_cast<std::uint32_t>(image->bytes_per_line), width, height);
  XDestroyImage(image);
  return pixels;
}

}  // namespace

std::vector<ScreenMonitor> x11_monitor_list(std::vector<ScreenMonitor> listed, std::uint32_t root_width, std::uint32_t root_height) {
  if (listed.empty()) return {ScreenMonitor{"root", 0, 0, root_width, root_height, true}};
  bool flagged = false;
  for (const auto& monitor : listed) flagged = flagged || monitor.primary;
  // Flags already present are left alone, even if several monitors carry one.
  if (!flagged) listed.front().primary = true;
  return listed;
}

Result<BgraImage> x11_pixels_to_bgra(const X11PixelFormat& format, const std::uint8_t* data, std::uint32_t stride,
                                     std::uint32_t width, std::uint32_t height) {
  // The loop below reads four bytes per pixel and picks colours by mask, so other layouts must be
  // turned away first.
  if (!format.true_color || (format.depth != 24 && format.depth != 32) || format.bits_per_pixel != 32)
    return err(fmt::format("unsupported X visual: {}depth {} with {} bits a pixel", format.true_color ? "" : "non-TrueColor ",
                           format.depth, format.bits_per_pixel));
  BgraImage image{width, height, {}};
  // The product is computed in size_t: 65536 x 16384 x 4 is 2^32, which would wrap to 0 in 32
  // bits.
  image.pixels.resize(std::size_t{width} * height * 4);
  std::uint8_t* out = image.pixels.data();
  for (std::uint32_t row = 0; row < height; ++row) {
    // Each input row starts at its stride, which skips any padding, while the output runs on
    // without gaps.
    const std::uint8_t* in = data + std::size_t{row} * stride;
    for (std::uint32_t column = 0; column < width; ++column, in += 4, out += 4) {
      // Builds the pixel by the image's byte order, whatever the host's. Least significant byte
      // first, 56 34 12 00 reads as 0x00123456; with the default masks the output is 56 34 12 ff.
      const std::uint32_t pixel = format.msb_first
                                      ? (std::uint32_t{in[0]} << 24 | std::uint32_t{in[1]} << 16 | std::uint32_t{in[2]} << 8 | in[3])
                                      : (std::uint32_t{in[3]} << 24 | std::uint32_t{in[2]} << 16 | std::uint32_t{in[1]} << 8 | in[0]);
      out[0] = channel(pixel, format.blue_mask);
      out[1] = channel(pixel, format.green_mask);
      out[2] = channel(pixel, format.red_mask);
      // At depth 24 the fourth byte carries no colour or alpha, so it is not copied.
      out[3] = 255;
    }
  }
  return image;
}

Result<std::vector<ScreenMonitor>> X11ScreenCapture::monitors() {
  auto display = X11Display::open();
  if (!display) return err(display.error());
  Display* dpy = display->get();
  const int screen = DefaultScreen(dpy);
  const auto root_width = static_cast<std::uint32_t>(DisplayWidth(dpy, screen));
  const auto root_height = static_cast<std::uint32_t>(DisplayHeight(dpy, screen));
  std::vector<ScreenMonitor> listed;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  // XRRGetMonitors needs RandR 1.5. On an older server the list stays empty and x11_monitor_list
  // supplies the root window instead.
  if (XRRQueryExtension(dpy, &event_base, &error_base) && XRRQueryVersion(dpy, &major, &minor) &&
      (major > 1 || (major == 1 && minor >= 5))) {
    int count = 0;
    XRRMonitorInfo* infos = XRRGetMonitors(dpy, display->root(), True, &count);
    for (int i = 0; infos && i < count; ++i) {
      const XRRMonitorInfo& info = infos[i];
      // A monitor without a name atom is called by its index, such as "monitor-0". The name is
      // copied into a std::string before XFree releases it.
      char* name = info.name != None ? XGetAtomName(dpy, info.name) : nullptr;
      listed.push_back(ScreenMonitor{name ? name : fmt::format("monitor-{}", i), info.x, info.y, static_cast<std::uint32_t>(info.width),
                                     static_cast<std::uint32_t>(info.height), info.primary != 0});
      if (name) XFree(name);
    }
    if (infos) XRRFreeMonitors(infos);
  }
  return x11_monitor_list(std::move(listed), root_width, root_height);
}

Result<BgraImage> X11ScreenCapture::capture(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height) {
  auto display = X11Display::open();
  if (!display) return err(display.error());
  // An empty rectangle gives an empty image without asking X for pixels, but a display that cannot
  // be opened is still reported first.
  if (width == 0 || height == 0) return BgraImage{width, height, {}};
  // An engaged optional ends the capture even when it holds an error; only an empty one leads to
  // the plain request.
  if (auto shared = capture_shm(display->get(), display->root(), x, y, width, height)) return std::move(*shared);
  return capture_plain(display->get(), display->root(), x, y, width, height);
}

std::shared_ptr<ScreenCapture> make_native_screen_capture() { return std::make_shared<X11ScreenCapture>(); }

}  // namespace briva::platform

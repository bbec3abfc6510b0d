/*
 * Turns a captured BGRA picture into JPEG bytes in two independent steps. fit_screenshot splits
 * the pixels into full-size colour planes without alpha, scales those planes when the picture is
 * too wide, and weaves them back into packed RGB. encode_jpeg then runs libjpeg over packed RGB
 * into a memory buffer that grows on demand. libjpeg reports errors by longjmp, so encode_jpeg
 * owns every object that needs destroying and compress is the frame that is jumped back into.
 */
#include "overlay/screenshot_image.hpp"

#include <csetjmp>
#include <cstdio>
#include <memory>

#include <fmt/format.h>

#include <jpeglib.h>

extern "C" {
#include <libswscale/swscale.h>
}

namespace briva::overlay {

namespace {

// First size of the output buffer, 1,048,576 bytes. It must not be zero, because sink_grow only
// doubles.
constexpr std::size_t kJpegReserve = 1 << 20;

// Planar G, B, R (swscale's GBRP): each plane is scaled at full size, so
// no colour is ever subsampled on the way.
struct PlanarRgb {
  std::uint32_t width = 0, height = 0;
  int stride = 0;
  // Index 0 is G, 1 is B and 2 is R, the plane order swscale expects for GBRP.
  std::vector<std::uint8_t> planes[3];

  // The stride rounds up to a multiple of 64: width 1000 gives 1063 / 64 = 16 blocks, so 1024
  // bytes, while 1536 stays 1536.
  PlanarRgb(std::uint32_t w, std::uint32_t h) : width(w), height(h), stride(static_cast<int>((w + 63) / 64 * 64)) {
    // Rows padded to 64 bytes and a spare row: the vector code reads whole blocks.
    for (auto& plane : planes) plane.resize(static_cast<std::size_t>(stride) * (h + 1));
  }
  std::uint8_t* row(int plane, std::uint32_t y) { return planes[plane].data() + static_cast<std::size_t>(stride) * y; }
};

// Expects tightly packed rows of width x 4 bytes; fit_screenshot checks the total size before
// calling.
PlanarRgb to_planar(const platform::BgraImage& image) {
  PlanarRgb planar(image.width, image.height);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* in = image.pixels.data() + std::size_t{y} * image.width * 4;
    std::uint8_t *g = planar.row(0, y), *b = planar.row(1, y), *r = planar.row(2, y);
    for (std::uint32_t x = 0; x < image.width; ++x, in += 4) {
      b[x] = in[0];
      g[x] = in[1];
      r[x] = in[2];
    }
  }
  return planar;
}

// Drops the stride padding, so the result has exactly width x height x 3 bytes, the size
// encode_jpeg insists on.
RgbImage interleave(PlanarRgb& planar) {
  RgbImage out{planar.width, planar.height, std::vector<std::uint8_t>(std::size_t{planar.width} * planar.height * 3)};
  std::uint8_t* o = out.pixels.data();
  for (std::uint32_t y = 0; y < planar.height; ++y) {
    const std::uint8_t *g = planar.row(0, y), *b = planar.row(1, y), *r = planar.row(2, y);
    for (std::uint32_t x = 0; x < planar.width; ++x) {
      *o++ = r[x];
      *o++ = g[x];
      *o++ = b[x];
    }
  }
  return out;
}

struct JpegSink {
  // Must stay the first member: the callbacks cast libjpeg's pointer to it back to the whole
  // JpegSink.
  jpeg_destination_mgr manager{};
  std::vector<std::uint8_t> buffer;
};

void sink_init(j_compress_ptr cinfo) {
  auto* sink = reinterpret_cast<JpegSink*>(cinfo->dest);
  // Until sink_term trims it, the buffer's size is the writable space, not the number of bytes
  // written.
  sink->buffer.resize(kJpegReserve);
  sink->manager.next_output_byte = sink->buffer.data();
  sink->manager.free_in_buffer = sink->buffer.size();
}

boolean sink_grow(j_compress_ptr cinfo) {
  auto* sink = reinterpret_cast<JpegSink*>(cinfo->dest);
  const std::size_t used = sink->buffer.size();  // libjpeg hands the whole buffer back when full
  sink->buffer.resize(used * 2);
  // The resize may have moved the storage, so the write position is worked out again. The first
  // growth goes from 1 MiB to 2 MiB and writing resumes at offset 1 MiB.
  sink->manager.next_output_byte = sink->buffer.data() + used;
  sink->manager.free_in_buffer = sink->buffer.size() - used;
  return TRUE;
}

// Cuts off the unused tail: a 2,097,152-byte buffer with 500,000 free ends as 1,597,152 bytes of
// JPEG.
void sink_term(j_compress_ptr cinfo) {
  auto* sink = reinterpret_cast<JpegSink*>(cinfo->dest);
  sink->buffer.resize(sink->buffer.size() - sink->manager.free_in_buffer);
}

// As in JpegSink, the manager comes first so that cinfo->err can be cast back to this struct.
struct JpegErrors {
  jpeg_error_mgr manager{};
  std::jmp_buf jump{};
  char message[JMSG_LENGTH_MAX] = {};
};

// libjpeg requires that error_exit does not return. The text is stored in a fixed array first,
// where it outlives the jump.
[[noreturn]] void on_jpeg_error(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
  cinfo->err->format_message(cinfo, errors->message);
  std::longjmp(errors->jump, 1);
}

// No C++ object is created between setjmp and a libjpeg call that may jump.
bool compress(jpeg_compress_struct& cinfo, JpegErrors& errors, JpegSink& sink, const RgbImage& image, int quality) {
  // Gives 0 on the direct call and 1 when on_jpeg_error jumps back. It precedes
  // jpeg_create_compress because that call can fail too.
  if (setjmp(errors.jump)) return false;
  jpeg_create_compress(&cinfo);
  sink.manager.init_destination = sink_init;
  sink.manager.empty_output_buffer = sink_grow;
  sink.manager.term_destination = sink_term;
  // Set after jpeg_create_compress, which clears the struct apart from a few fields such as err.
  cinfo.dest = &sink.manager;
  cinfo.image_width = image.width;
  cinfo.image_height = image.height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  // Must follow jpeg_set_defaults, which gives luma 2x2 sampling and so halves the chroma both
  // ways. Equal factors of 1 keep every component at full size.
  for (int i = 0; i < cinfo.num_components; ++i) {
    cinfo.comp_info[i].h_samp_factor = 1;
    cinfo.comp_info[i].v_samp_factor = 1;
  }
  jpeg_start_compress(&cinfo, TRUE);
  const std::size_t row_bytes = std::size_t{image.width} * 3;
  // jpeg_write_scanlines advances next_scanline itself, so the loop needs no counter.
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(image.pixels.data() + cinfo.next_scanline * row_bytes);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  // Flushes the last data and calls sink_term; before this the buffer still has its unused tail.
  jpeg_finish_compress(&cinfo);
  return true;
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> screenshot_size(std::uint32_t width, std::uint32_t height) {
  if (width <= kScreenshotMaxWidth) return {width, height};
  // Adding half the divisor rounds to nearest: 1920x1082 gives (3,323,904 + 1920) / 3840 = 866. A
  // 4000x1 strip would give 0, which the next line lifts to 1. The 64-bit products cannot
  // overflow.
  const std::uint64_t scaled = (std::uint64_t{height} * kScreenshotMaxWidth * 2 + width) / (std::uint64_t{width} * 2);
  return {kScreenshotMaxWidth, static_cast<std::uint32_t>(std::max<std::uint64_t>(scaled, 1))};
}

Result<RgbImage> fit_screenshot(const platform::BgraImage& image) {
  if (image.pixels.size() != std::size_t{image.width} * image.height * 4) return err("image size does not match its pixels");
  PlanarRgb source = to_planar(image);
  const auto [width, height] = screenshot_size(image.width, image.height);
  // Nothing to scale, so the colours come back exactly as captured.
  if (width == image.width && height == image.height) return interleave(source);

  // The first parameter is the Lanczos lobe count; the second keeps swscale's default.
  double lobes[2] = {3, SWS_PARAM_DEFAULT};
  std::unique_ptr<SwsContext, decltype(&sws_freeContext)> context(
      sws_getContext(static_cast<int>(image.width), static_cast<int>(image.height), AV_PIX_FMT_GBRP, static_cast<int>(width),
                     static_cast<int>(height), AV_PIX_FMT_GBRP, SWS_LANCZOS | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP,
                     nullptr, nullptr, lobes),
      sws_freeContext);
  if (!context) return err(fmt::format("cannot scale {}x{} to {}x{}", image.width, image.height, width, height));
  PlanarRgb target(width, height);
  const std::uint8_t* source_planes[3] = {source.row(0, 0), source.row(1, 0), source.row(2, 0)};
  std::uint8_t* target_planes[3] = {target.row(0, 0), target.row(1, 0), target.row(2, 0)};
  const int source_strides[3] = {source.stride, source.stride, source.stride};
  const int target_strides[3] = {target.stride, target.stride, target.stride};
  // The whole picture goes in as one slice starting at row 0, so one call should yield every
  // target row.
  const int rows = sws_scale(context.get(), source_planes, source_strides, 0, static_cast<int>(image.height), target_planes, target_strides);
  if (rows != static_cast<int>(height)) return err(fmt::format("scaling gave {} rows of {}", rows, height));
  return interleave(target);
}

Result<std::string> encode_jpeg(const RgbImage& image, int quality) {
  if (image.pixels.size() != std::size_t{image.width} * image.height * 3) return err("image size does not match its pixels");
  jpeg_compress_struct cinfo{};
  JpegErrors errors;
  cinfo.err = jpeg_std_error(&errors.manager);
  // Replaces the handler jpeg_std_error has just installed, which would end the process.
  errors.manager.error_exit = on_jpeg_error;
  JpegSink sink;
  const bool done = compress(cinfo, errors, sink, image, quality);
  // Runs on success and failure alike. cinfo starts zeroed, so this does nothing if creation
  // failed before libjpeg had any memory manager.
  jpeg_destroy_compress(&cinfo);
  if (!done) return err(std::string(errors.message));
  return std::string(sink.buffer.begin(), sink.buffer.end());
}

}  // namespace briva::overlay

// JPEG through libjpeg-turbo, PNG through libpng's simplified API, GIF (first
// frame) through libvips. Every decoder reads the header first and refuses a
// picture that claims too many pixels before it allocates anything for it.
#include "core/picture_codecs.h"

#include <jpeglib.h>
#include <png.h>
#include <vips/vips.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace pictures::codecs {

bool acceptable_size(long long width, long long height, std::string& error) {
  if (width < 1 || height < 1) {
    error = "the picture has no pixels";
    return false;
  }
  if (width * height > kMaxPixels) {
    error = "the picture is too large (" + std::to_string(width) + "x" +
            std::to_string(height) + " pixels)";
    return false;
  }
  return true;
}

// --- JPEG ------------------------------------------------------------------------

namespace {

struct JpegErrors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void jpeg_fail(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
  cinfo->err->format_message(cinfo, errors->message);
  std::longjmp(errors->jump, 1);
}

// A progressive JPEG may repeat its scans without end, each one costing a
// pass over the whole picture: a small file can keep the decoder busy for
// minutes. Real encoders write about ten scans.
constexpr int kMaxJpegScans = 100;

void jpeg_limit_scans(j_common_ptr cinfo) {
  if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number <= kMaxJpegScans) return;
  auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
  std::snprintf(errors->message, sizeof errors->message, "the picture has more than %d scans",
                kMaxJpegScans);
  std::longjmp(errors->jump, 1);
}

// Warnings (a truncated file, stray bytes) are not errors: whatever decodes is
// shown, as a browser would. They are not printed either.
void jpeg_quiet(j_common_ptr) {}

// The largest DCT scaling (1/2, 1/4, 1/8) that keeps the decoded picture at
// least as large as the target on both sides.
unsigned shrink_for(unsigned width, unsigned height, std::optional<Size> target) {
  if (!target) return 1;
  for (unsigned d : {8u, 4u, 2u}) {
    if ((width + d - 1) / d >= static_cast<unsigned>(target->width) &&
        (height + d - 1) / d >= static_cast<unsigned>(target->height))
      return d;
  }
  return 1;
}

// CMYK as Photoshop writes it (an Adobe marker: inverted values) or plain.
void cmyk_to_rgba(unsigned char* pixels, size_t count, bool inverted) {
  for (size_t i = 0; i < count; ++i) {
    unsigned char* p = pixels + i * 4;
    unsigned c = p[0], m = p[1], y = p[2], k = p[3];
    if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
    p[0] = static_cast<unsigned char>(c * k / 255);
    p[1] = static_cast<unsigned char>(m * k / 255);
    p[2] = static_cast<unsigned char>(y * k / 255);
    p[3] = 255;
  }
}

}  // namespace

// No local with a destructor lives in this function: longjmp would skip it.
bool decode_jpeg(const unsigned char* data, size_t size, std::optional<Size> target,
                 Picture& out, std::string& error) {
  jpeg_decompress_struct cinfo;
  JpegErrors errors;
  cinfo.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = jpeg_fail;
  errors.manager.output_message = jpeg_quiet;
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&cinfo);
    error = errors.message;
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_progress_mgr progress{};
  progress.progress_monitor = jpeg_limit_scans;
  cinfo.progress = &progress;
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  if (!acceptable_size(cinfo.image_width, cinfo.image_height, error)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  cinfo.scale_num = 1;
  cinfo.scale_denom = shrink_for(cinfo.image_width, cinfo.image_height, target);
  jpeg_start_decompress(&cinfo);
  out.width = static_cast<int>(cinfo.output_width);
  out.height = static_cast<int>(cinfo.output_height);
  out.rgba.resize(static_cast<size_t>(out.width) * out.height * 4);
  const size_t stride = static_cast<size_t>(out.width) * 4;
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW rows[16];
    const unsigned first = cinfo.output_scanline;
    const unsigned count = std::min(16u, cinfo.output_height - first);
    for (unsigned i = 0; i < count; ++i) rows[i] = out.rgba.data() + (first + i) * stride;
    jpeg_read_scanlines(&cinfo, rows, count);
  }
  const bool inverted = cinfo.saw_Adobe_marker;
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  if (cmyk) cmyk_to_rgba(out.rgba.data(), out.rgba.size() / 4, inverted);
  return true;
}

// --- PNG ---------------------------------------------------------------------------

bool decode_png(const unsigned char* data, size_t size, Picture& out, std::string& error) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data, size)) {
    error = image.message;
    return false;
  }
  if (!acceptable_size(image.width, image.height, error)) {
    png_image_free(&image);
    return false;
  }
  image.format = PNG_FORMAT_RGBA;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    error = image.message;
    png_image_free(&image);
    return false;
  }
  return true;
}

// --- GIF -----------------------------------------------------------------------------

namespace {

bool vips_ready(std::string& error) {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    ready = vips_init("render_manager") == 0;
    if (!ready) return;
    // Files change under the same name (a render frame is rewritten), so
    // nothing may be served from vips' operation cache; and our own threads
    // already spread the pictures over the cores.
    vips_cache_set_max(0);
    vips_concurrency_set(1);
  });
  if (!ready) error = "the picture library could not start";
  return ready;
}

std::string vips_message() {
  char* text = vips_error_buffer_copy();
  std::string message = text ? text : "";
  g_free(text);
  while (!message.empty() && message.back() == '\n') message.pop_back();
  if (auto newline = message.find('\n'); newline != std::string::npos) message.resize(newline);
  return message.empty() ? "cannot decode the picture" : message;
}

struct Unref {
  VipsImage* image = nullptr;
  ~Unref() {
    if (image) g_object_unref(image);
  }
};

}  // namespace

bool decode_gif(const unsigned char* data, size_t size, Picture& out, std::string& error) {
  if (!vips_ready(error)) return false;
  Unref loaded, srgb;
  // n = 1, page = 0: the first frame only.
  if (vips_gifload_buffer(const_cast<unsigned char*>(data), size, &loaded.image, "n", 1,
                          "page", 0, nullptr)) {
    error = vips_message();
    return false;
  }
  if (!acceptable_size(loaded.image->Xsize, loaded.image->Ysize, error)) return false;
  VipsImage* image = loaded.image;
  if (image->BandFmt != VIPS_FORMAT_UCHAR || (image->Bands != 3 && image->Bands != 4)) {
    if (vips_colourspace(image, &srgb.image, VIPS_INTERPRETATION_sRGB, nullptr)) {
      error = vips_message();
      return false;
    }
    image = srgb.image;
  }
  size_t bytes = 0;
  auto* pixels = static_cast<unsigned char*>(vips_image_write_to_memory(image, &bytes));
  if (!pixels) {
    error = vips_message();
    return false;
  }
  const int bands = image->Bands;
  out.width = image->Xsize;
  out.height = image->Ysize;
  const size_t count = static_cast<size_t>(out.width) * out.height;
  out.rgba.resize(count * 4);
  if (bands == 4 && bytes == count * 4) {
    std::memcpy(out.rgba.data(), pixels, bytes);
  } else if (bands == 3 && bytes == count * 3) {
    for (size_t i = 0; i < count; ++i) {
      std::memcpy(&out.rgba[i * 4], pixels + i * 3, 3);
      out.rgba[i * 4 + 3] = 255;
    }
  } else {
    g_free(pixels);
    error = "unexpected pixel layout";
    return false;
  }
  g_free(pixels);
  return true;
}

}  // namespace pictures::codecs

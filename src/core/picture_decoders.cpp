// JPEG through libjpeg-turbo, PNG through libpng's simplified API, GIF (first
// frame) through giflib. Every decoder reads the header first and refuses a
// picture that claims too many pixels before it allocates anything for it.
#include "core/picture_codecs.h"

#include <jpeglib.h>
#include <png.h>
#include <gif_lib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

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

struct GifSource {
  const unsigned char* data;
  size_t size;
  size_t offset = 0;
};

int gif_read(GifFileType* gif, GifByteType* out, int length) {
  auto* source = static_cast<GifSource*>(gif->UserData);
  size_t n = std::min(static_cast<size_t>(length), source->size - source->offset);
  std::memcpy(out, source->data + source->offset, n);
  source->offset += n;
  return static_cast<int>(n);
}

struct GifCloser {
  GifFileType* gif;
  ~GifCloser() {
    int ignored;
    DGifCloseFile(gif, &ignored);
  }
};

}  // namespace

// The first frame, drawn on the GIF's logical screen as a viewer shows it
// before the animation moves on: the frame at its offset, transparent pixels
// (and the screen outside the frame) transparent.
bool decode_gif(const unsigned char* data, size_t size, Picture& out, std::string& error) {
  GifSource source{data, size};
  int code = 0;
  GifFileType* gif = DGifOpen(&source, gif_read, &code);
  if (!gif) {
    error = GifErrorString(code);
    return false;
  }
  GifCloser closer{gif};
  auto fail = [&] {
    const char* text = GifErrorString(gif->Error);
    error = text ? text : "cannot decode the picture";
    return false;
  };
  int transparent = NO_TRANSPARENT_COLOR;
  GifRecordType record;
  do {
    if (DGifGetRecordType(gif, &record) == GIF_ERROR) return fail();
    if (record == EXTENSION_RECORD_TYPE) {
      int function = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif, &function, &block) == GIF_ERROR) return fail();
      if (function == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
        GraphicsControlBlock control;
        DGifExtensionToGCB(block[0], block + 1, &control);
        transparent = control.TransparentColor;
      }
      while (block)
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return fail();
    }
  } while (record != IMAGE_DESC_RECORD_TYPE && record != TERMINATE_RECORD_TYPE);
  if (record != IMAGE_DESC_RECORD_TYPE) {
    error = "the picture has no frames";
    return false;
  }
  if (DGifGetImageDesc(gif) == GIF_ERROR) return fail();

  const GifImageDesc& frame = gif->Image;
  // Some encoders leave the screen size at zero: the frame then defines it.
  long long width = gif->SWidth ? gif->SWidth : frame.Left + frame.Width;
  long long height = gif->SHeight ? gif->SHeight : frame.Top + frame.Height;
  if (!acceptable_size(width, height, error)) return false;
  if (!acceptable_size(frame.Width, frame.Height, error)) return false;
  const ColorMapObject* colours = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
  if (!colours) {
    error = "the picture has no colour table";
    return false;
  }

  std::vector<GifPixelType> indices(static_cast<size_t>(frame.Width) * frame.Height);
  if (frame.Interlace) {
    // Rows arrive in four passes: every 8th from 0, every 8th from 4, every
    // 4th from 2, every 2nd from 1.
    const int first[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
      for (int y = first[pass]; y < frame.Height; y += step[pass])
        if (DGifGetLine(gif, &indices[static_cast<size_t>(y) * frame.Width], frame.Width) ==
            GIF_ERROR)
          return fail();
  } else {
    for (int y = 0; y < frame.Height; ++y)
      if (DGifGetLine(gif, &indices[static_cast<size_t>(y) * frame.Width], frame.Width) ==
          GIF_ERROR)
        return fail();
  }

  out.width = static_cast<int>(width);
  out.height = static_cast<int>(height);
  out.rgba.assign(static_cast<size_t>(width) * height * 4, 0);
  for (int y = 0; y < frame.Height; ++y) {
    const long long row = frame.Top + y;
    if (row >= height) break;
    for (int x = 0; x < frame.Width; ++x) {
      const long long column = frame.Left + x;
      if (column >= width) break;
      const int index = indices[static_cast<size_t>(y) * frame.Width + x];
      if (index == transparent || index >= colours->ColorCount) continue;
      const GifColorType& c = colours->Colors[index];
      unsigned char* p = &out.rgba[(static_cast<size_t>(row) * width + column) * 4];
      p[0] = c.Red;
      p[1] = c.Green;
      p[2] = c.Blue;
      p[3] = 255;
    }
  }
  return true;
}

}  // namespace pictures::codecs

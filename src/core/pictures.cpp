#include "core/pictures.h"

#include "core/log.h"
#include "core/picture_codecs.h"
#include "core/platform.h"
#include "core/prefetched.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <mutex>
#include <thread>

namespace pictures {

namespace {

void report(const std::string& path, const std::string& reason) {
  logging::error("cannot load picture " + path + ": " + reason);
}

bool read_file(const std::string& path, Bytes& bytes, std::string& error) {
  const auto file = platform::to_path(path);
  std::error_code ec;
  const auto status = std::filesystem::status(file, ec);
  if (ec || !std::filesystem::exists(status)) {
    error = "no such file";
    return false;
  }
  if (!std::filesystem::is_regular_file(status)) {
    error = "not a file";
    return false;
  }
  const auto length = std::filesystem::file_size(file, ec);
  if (ec) {
    error = ec.message();
    return false;
  }
  if (length > static_cast<uintmax_t>(kMaxFileBytes)) {
    error = "the file is too large (" + std::to_string(length) + " bytes)";
    return false;
  }
  std::ifstream in(file, std::ios::binary);
  bytes.resize(length);
  if (!in || !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(length))) {
    error = "cannot read the file";
    return false;
  }
  return true;
}

enum class Format { unknown, jpeg, png, gif };

Format format_of(const Bytes& b) {
  auto starts = [&](const char* magic, size_t n) {
    return b.size() >= n && std::memcmp(b.data(), magic, n) == 0;
  };
  if (starts("\xFF\xD8\xFF", 3)) return Format::jpeg;
  if (starts("\x89PNG\r\n\x1A\n", 8)) return Format::png;
  if (starts("GIF87a", 6) || starts("GIF89a", 6)) return Format::gif;
  return Format::unknown;
}

// A picture kept at its own size that has a side longer than kMaxSide is
// scaled down to fit, keeping its shape; nothing for one that fits.
std::optional<Size> fitting_size(const Picture& picture) {
  const int longest = std::max(picture.width, picture.height);
  if (longest <= kMaxSide) return std::nullopt;
  const double scale = static_cast<double>(kMaxSide) / longest;
  return Size{std::max(1, static_cast<int>(std::lround(picture.width * scale))),
              std::max(1, static_cast<int>(std::lround(picture.height * scale)))};
}

std::optional<Picture> decode_or_explain(const std::string& path, std::optional<Size> size,
                                         std::string& error) {
  if (size && (size->width < 1 || size->height < 1)) {
    error = "asked for an empty size";
    return std::nullopt;
  }
  if (size && (static_cast<long long>(size->width) * size->height > kMaxPixels ||
               size->width > kMaxSide || size->height > kMaxSide)) {
    error = "asked for a size that is too large";
    return std::nullopt;
  }
  Bytes bytes;
  if (!read_file(path, bytes, error)) return std::nullopt;
  Picture picture;
  bool ok = false;
  switch (format_of(bytes)) {
    case Format::jpeg:
      ok = codecs::decode_jpeg(bytes.data(), bytes.size(), size, picture, error);
      break;
    case Format::png:
      ok = codecs::decode_png(bytes.data(), bytes.size(), picture, error);
      break;
    case Format::gif:
      ok = codecs::decode_gif(bytes.data(), bytes.size(), picture, error);
      break;
    case Format::unknown:
      error = "not a PNG, JPEG or GIF picture";
      break;
  }
  if (!ok) return std::nullopt;
  if (!size) size = fitting_size(picture);
  if (size && (picture.width != size->width || picture.height != size->height))
    picture = codecs::resample(picture, *size);
  return picture;
}

// Pictures are decoded on other threads and freed on the Tk thread once they
// are photos. With one heap for all threads that memory serves the Tk
// thread's next allocations; with glibc's heap per thread it would wait for
// the decoding threads' next pictures, and the program's peak memory grew.
void share_one_heap() {
#ifdef __GLIBC__
  static const bool once = mallopt(M_ARENA_MAX, 1) == 1;
  (void)once;
#endif
}

// Decodes with error reports: nothing and one line on standard error for a
// picture that cannot be loaded.
std::optional<Picture> decode_reporting(const std::string& path, std::optional<Size> size) {
  std::string error;
  std::optional<Picture> picture;
  try {
    picture = decode_or_explain(path, size, error);
  } catch (const std::exception& e) {  // out of memory, mostly
    error = e.what();
  }
  if (!picture) report(path, error);
  return picture;
}

Prefetched& prefetched() {
  static Prefetched table([](const Request& r) { return decode_reporting(r.path, r.size); });
  return table;
}

}  // namespace

std::optional<Picture> decode(const std::string& path, std::optional<Size> size) {
  std::optional<Picture> picture;
  if (prefetched().take({path, size}, picture)) return picture;
  return decode_reporting(path, size);
}

Picture stand_in(std::optional<Size> size) {
  Picture p;
  p.width = size ? std::clamp(size->width, 1, 4096) : 32;
  p.height = size ? std::clamp(size->height, 1, 4096) : 32;
  p.rgba.resize(static_cast<size_t>(p.width) * p.height * 4);
  const int w = p.width, h = p.height;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const bool border = x == 0 || y == 0 || x == w - 1 || y == h - 1;
      // Both diagonals, one pixel wide at any aspect ratio.
      const long long dx = static_cast<long long>(x) * (h - 1), dy = static_cast<long long>(y) * (w - 1);
      const long long thickness = (std::max(w, h) + 1) / 2;
      const bool diagonal = std::llabs(dx - dy) < thickness ||
                            std::llabs(dx - (static_cast<long long>(h - 1 - y)) * (w - 1)) < thickness;
      const unsigned char grey = border || diagonal ? 0x55 : 0xB0;
      unsigned char* px = &p.rgba[(static_cast<size_t>(y) * w + x) * 4];
      px[0] = px[1] = px[2] = grey;
      px[3] = 255;
    }
  }
  return p;
}

bool Picture::opaque() const {
  for (size_t i = 3; i < rgba.size(); i += 4)
    if (rgba[i] != 255) return false;
  return true;
}

void decode_all(const std::vector<Request>& requests, const Take& take) {
  const size_t n = requests.size();
  std::vector<std::optional<Picture>> decoded(n);
  std::atomic<size_t> next{0};  // the next request nobody has started on
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<size_t> finished;  // decoded, waiting for their photo

  // Decodes the next request that nobody has started on; false when none is left.
  auto work = [&] {
    const size_t i = next.fetch_add(1);
    if (i >= n) return false;
    decoded[i] = decode(requests[i].path, requests[i].size);
    {
      std::lock_guard lock(mutex);
      finished.push_back(i);
    }
    changed.notify_one();
    return true;
  };

  share_one_heap();
  std::vector<std::thread> helpers;
  struct Join {  // also when `take` throws: no helper may outlive our locals
    std::vector<std::thread>& threads;
    std::atomic<size_t>& next;
    size_t n;
    ~Join() {
      next.store(n);
      for (auto& t : threads) t.join();
    }
  } join{helpers, next, n};
  const size_t cores = std::max(2u, std::thread::hardware_concurrency());
  const size_t helper_count = std::min(cores - 1, n > 0 ? n - 1 : 0);
  for (size_t h = 0; h < helper_count; ++h)
    helpers.emplace_back([&] {
      while (work()) {
      }
    });

  // Only this thread hands pictures over (Tk, for one, is single-threaded).
  // It takes a picture as soon as one is decoded, and decodes one itself when
  // none is waiting.
  for (size_t made = 0; made < n; ++made) {
    size_t i;
    {
      std::unique_lock lock(mutex);
      while (finished.empty() && next.load() < n) {
        lock.unlock();
        work();
        lock.lock();
      }
      changed.wait(lock, [&] { return !finished.empty(); });
      i = finished.front();
      finished.pop_front();
    }
    take(i, std::move(decoded[i]));
    decoded[i].reset();
  }
}

void prefetch(const std::vector<Request>& requests) {
  share_one_heap();  // before the background thread starts
  prefetched().add(requests);
}

}  // namespace pictures

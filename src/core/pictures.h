// Decoding picture files by their content (PNG, JPEG, GIF first frame) and
// scaling them to an exact size with Lanczos resampling, into RGBA pixels.
// Nothing here needs a display: the Tk layer (tk/photos.h) turns pixels into
// photos.
//
// JPEG, PNG and GIF go through libjpeg-turbo, libpng and giflib directly;
// scaling is our own separable Lanczos-3 filter (picture_resample.cpp).
// A JPEG asked for at half its size or less is decoded already shrunk by
// 2, 4 or 8 (libjpeg's DCT scaling) and Lanczos does the rest. Measured with
// bench/pictures_bench.cpp against a libvips pipeline, this is 3-10 times
// faster per small picture, which is most of what the program loads.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pictures {

struct Size {
  int width = 0;
  int height = 0;
};

// Makes new elements of a vector without setting them: a buffer that a
// decoder fills whole at once is not zero-filled first.
template <typename T>
struct LeftUnset : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = LeftUnset<U>;
  };
  LeftUnset() = default;
  template <typename U>
  LeftUnset(const LeftUnset<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
// Bytes whose resize() leaves the new ones unset.
using Bytes = std::vector<unsigned char, LeftUnset<unsigned char>>;

// 8-bit RGBA pixels, rows top to bottom.
struct Picture {
  int width = 0;
  int height = 0;
  Bytes rgba;  // every decoder and the scaler set all of it
  // True when every pixel is fully opaque.
  bool opaque() const;
};

// Files that claim more pixels than this, or are larger than this many bytes,
// are refused before anything is decoded: a small file can claim a picture
// that would fill the memory (a decompression bomb).
inline constexpr long long kMaxPixels = 50'000'000;
inline constexpr long long kMaxFileBytes = 256LL * 1024 * 1024;
// No side of a picture made here is longer than this: the X server refuses
// anything over 32,767 pixels, and nothing in the window needs more.
inline constexpr int kMaxSide = 8192;

// Decodes the file at `path` by its content and, with a size, scales it to
// exactly that size without keeping the aspect ratio; without one, a picture
// with a side longer than kMaxSide is scaled down to fit, keeping its shape. Nothing (and one line on
// standard error naming the file) when the file is missing, unreadable, not a
// PNG, JPEG or GIF picture, too large to decode safely, or a JPEG of more
// scans than any encoder writes. Safe to call from
// any thread.
std::optional<Picture> decode(const std::string& path, std::optional<Size> size);

// A visible stand-in of the asked size (32x32 without one) for a picture that
// cannot be loaded: an opaque grey box with a dark border and both diagonals.
// Each side is kept within 1..4096 pixels.
Picture stand_in(std::optional<Size> size);

// One picture of a batch: a file and the size to scale it to (none keeps the
// picture's own size).
struct Request {
  std::string path;
  std::optional<Size> size;
};

// Decodes many pictures at once, for instance all banner pictures or all
// store card pictures of a page. Files are decoded and scaled on worker
// threads, one per core, and on the calling thread when it has nothing else
// to do; `take(i, picture)` runs on the calling thread for each request as
// soon as it is decoded, with what decode(requests[i]) gives. Returns when
// every request has been handed over.
using Take = std::function<void(size_t index, std::optional<Picture> picture)>;
void decode_all(const std::vector<Request>& requests, const Take& take);

// Starts decoding the requests on the program's background decoding thread,
// in order, and returns at once: a later decode() of the same file and size
// (from decode_all too) takes the prefetched result instead of decoding
// again, waits for it when it is being decoded, and decodes it itself when
// the background thread has not started on it yet. A request prefetched n
// times serves n decodes. Start-up uses it to decode on the second core
// while the Tk thread builds widgets.
void prefetch(const std::vector<Request>& requests);

}  // namespace pictures

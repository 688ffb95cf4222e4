// Separable Lanczos-3 resampling of RGBA pictures to an exact size.
//
// Each output pixel of an axis is a weighted sum of the input pixels under a
// Lanczos-3 window centred on it. When shrinking, the window is widened by the
// shrink factor so that every input pixel contributes (no aliasing); when
// enlarging it stays three pixels wide on each side. Near the borders the
// window is cut to the picture and its weights renormalised, so a flat colour
// stays exactly that colour. Filtering is in floats; the result is rounded to
// 8 bits once, at the end.
#include "core/picture_codecs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace pictures::codecs {

namespace {

double lanczos3(double x) {
  if (x == 0.0) return 1.0;
  if (x <= -3.0 || x >= 3.0) return 0.0;
  const double px = std::numbers::pi * x;
  return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// For each output pixel of one axis: the first input pixel it reads, how many
// it reads, and their weights (at `stride` floats per output pixel).
struct Filter {
  int stride = 1;
  std::vector<int> first;
  std::vector<int> count;
  std::vector<float> weights;
};

Filter make_filter(int in, int out) {
  Filter f;
  f.first.resize(out);
  f.count.resize(out);
  if (in == out) {  // this axis keeps its size: each pixel is its own output
    f.weights.assign(out, 1.0f);
    for (int o = 0; o < out; ++o) f.first[o] = o, f.count[o] = 1;
    return f;
  }
  const double scale = static_cast<double>(in) / out;
  const double stretch = std::max(scale, 1.0);
  const double support = 3.0 * stretch;
  f.stride = static_cast<int>(std::ceil(2.0 * support)) + 2;
  f.weights.assign(static_cast<size_t>(out) * f.stride, 0.0f);
  std::vector<double> w(f.stride);
  for (int o = 0; o < out; ++o) {
    const double centre = (o + 0.5) * scale;  // in input pixel coordinates
    const int lo = std::max(0, static_cast<int>(std::floor(centre - support)));
    const int hi = std::min({in, static_cast<int>(std::ceil(centre + support)), lo + f.stride});
    double sum = 0.0;
    for (int i = lo; i < hi; ++i) sum += w[i - lo] = lanczos3((i + 0.5 - centre) / stretch);
    f.first[o] = lo;
    f.count[o] = hi - lo;
    float* dst = &f.weights[static_cast<size_t>(o) * f.stride];
    for (int i = lo; i < hi; ++i) dst[i - lo] = static_cast<float>(sum != 0.0 ? w[i - lo] / sum : 0.0);
  }
  return f;
}

// One row of `in` filtered horizontally into `out_w` pixels of `out`. The row
// is first turned into floats (premultiplied by its alpha when the picture has
// transparency), so the inner loop is plain multiply-adds of four channels,
// which the compiler turns into vector instructions.
void horizontal_row(const Picture& in, int y, bool premultiply, const Filter& f, int out_w,
                    std::vector<float>& row, float* out) {
  const unsigned char* src = &in.rgba[static_cast<size_t>(y) * in.width * 4];
  const size_t n = row.size();
  size_t k = 0;
  for (; k + 16 <= n; k += 16) {
    // Through a local copy, because bytes may alias the floats; with that
    // and a fixed count, -O2 converts sixteen values at a time.
    unsigned char bytes[16];
    std::memcpy(bytes, src + k, 16);
    for (int c = 0; c < 16; ++c) row[k + c] = bytes[c];
  }
  for (; k < n; ++k) row[k] = src[k];
  if (premultiply) {
    for (k = 0; k < n; k += 4) {
      const float a = row[k + 3] / 255.0f;
      for (int c = 0; c < 3; ++c) row[k + c] *= a;
    }
  }
  for (int x = 0; x < out_w; ++x) {
    const float* w = &f.weights[static_cast<size_t>(x) * f.stride];
    const float* p = &row[static_cast<size_t>(f.first[x]) * 4];
    // Two sums, even and odd taps, so that each addition need not wait for
    // the one before it.
    float even[4] = {0, 0, 0, 0}, odd[4] = {0, 0, 0, 0};
    int i = 0;
    for (; i + 1 < f.count[x]; i += 2, p += 8) {
      for (int c = 0; c < 4; ++c) even[c] += w[i] * p[c];
      for (int c = 0; c < 4; ++c) odd[c] += w[i + 1] * p[4 + c];
    }
    if (i < f.count[x])
      for (int c = 0; c < 4; ++c) even[c] += w[i] * p[c];
    for (int c = 0; c < 4; ++c) out[x * 4 + c] = even[c] + odd[c];
  }
}

unsigned char to_byte(float v) {
  return static_cast<unsigned char>(std::min(std::max(v, 0.0f), 255.0f) + 0.5f);
}

// The filters of the last scaling on this thread: a page's pictures are
// mostly of one size asked at one size, so most calls reuse them.
const Filter& filter_for(int in, int out, bool vertical) {
  struct Cached {
    int in = -1, out = -1;
    Filter filter;
  };
  thread_local Cached cache[2];
  Cached& c = cache[vertical];
  if (c.in != in || c.out != out) c = {in, out, make_filter(in, out)};
  return c.filter;
}

}  // namespace

Picture resample(const Picture& in, Size size) {
  const Filter& fh = filter_for(in.width, size.width, false);
  const Filter& fv = filter_for(in.height, size.height, true);
  const bool transparent = [&] {
    for (size_t i = 3; i < in.rgba.size(); i += 4)
      if (in.rgba[i] != 255) return true;
    return false;
  }();

  // Horizontally filtered rows are made as the vertical pass first needs them
  // and kept in a ring just large enough for one output row's window: the
  // window only moves down, so a row is made once, and the ring stays in the
  // cache.
  const size_t values = static_cast<size_t>(size.width) * 4;
  const int ring_rows = std::min(fv.stride, in.height);
  std::vector<float> ring(ring_rows * values);
  std::vector<float> row(static_cast<size_t>(in.width) * 4);
  std::vector<float> acc(values);
  int made = 0;  // input rows filtered so far

  Picture out;
  out.width = size.width;
  out.height = size.height;
  out.rgba.resize(static_cast<size_t>(size.height) * values);
  for (int y = 0; y < size.height; ++y) {
    for (; made < fv.first[y] + fv.count[y]; ++made)
      horizontal_row(in, made, transparent, fh, size.width, row, &ring[(made % ring_rows) * values]);
    std::fill(acc.begin(), acc.end(), 0.0f);
    const float* w = &fv.weights[static_cast<size_t>(y) * fv.stride];
    auto ring_row = [&](int i) { return &ring[((fv.first[y] + i) % ring_rows) * values]; };
    int i = 0;
    for (; i + 1 < fv.count[y]; i += 2) {  // two rows per sweep over `acc`
      const float *a = ring_row(i), *b = ring_row(i + 1);
      const float wa = w[i], wb = w[i + 1];
      for (size_t k = 0; k < values; k += 4)
        for (int c = 0; c < 4; ++c) acc[k + c] += wa * a[k + c] + wb * b[k + c];
    }
    if (i < fv.count[y]) {
      const float* a = ring_row(i);
      const float wa = w[i];
      for (size_t k = 0; k < values; k += 4)
        for (int c = 0; c < 4; ++c) acc[k + c] += wa * a[k + c];
    }
    unsigned char* dst = &out.rgba[y * values];
    if (!transparent) {
      size_t k = 0;
      for (; k + 16 <= values; k += 16) {  // vectorised like the row conversion
        unsigned char bytes[16];
        for (int c = 0; c < 16; ++c) bytes[c] = to_byte(acc[k + c]);
        std::memcpy(dst + k, bytes, 16);
      }
      for (; k < values; ++k) dst[k] = to_byte(acc[k]);
      continue;
    }
    for (size_t k = 0; k < values; k += 4) {
      const float a = std::clamp(acc[k + 3], 0.0f, 255.0f);
      const float unpremultiply = a > 0.0f ? 255.0f / a : 0.0f;
      for (int c = 0; c < 3; ++c) dst[k + c] = to_byte(acc[k + c] * unpremultiply);
      dst[k + 3] = to_byte(a);
    }
  }
  return out;
}

}  // namespace pictures::codecs

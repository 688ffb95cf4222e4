// Picture loading: decoding by content, exact-size Lanczos scaling, the
// stand-in for pictures that cannot be loaded, refusal of decompression bombs,
// photo lifetime and the batch loader. Test pictures are made on the spot
// with libvips or byte by byte.
#include "app_fixture.h"
#include "core/pictures.h"
#include "properties.h"
#include "style.h"
#include "tk/photos.h"
#include "tk/tk.h"

#include <vips/vips.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using pictures::Size;
using testing_support::TempWorkdir;

namespace {

struct Rgb {
  int r, g, b;
};

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// --- Making test pictures with libvips ------------------------------------------------

struct Image {
  VipsImage* p = nullptr;
  ~Image() {
    if (p) g_object_unref(p);
  }
};

void ok(int vips_result) { ASSERT_EQ(vips_result, 0) << vips_error_buffer(); }

// A w x h picture of one colour, with `bands` 3 (RGB) or 4 (RGBA, alpha `alpha`).
void solid(Image& out, int w, int h, Rgb c, int bands = 3, int alpha = 255) {
  Image black;
  ok(vips_black(&black.p, w, h, "bands", bands, nullptr));
  double add[4] = {double(c.r), double(c.g), double(c.b), double(alpha)};
  double times[4] = {1, 1, 1, 1};
  Image coloured;
  ok(vips_linear(black.p, &coloured.p, times, add, bands, nullptr));
  ok(vips_cast_uchar(coloured.p, &out.p, nullptr));
}

std::string encode(VipsImage* image, const char* suffix) {
  void* buffer = nullptr;
  size_t length = 0;
  EXPECT_EQ(vips_image_write_to_buffer(image, suffix, &buffer, &length, nullptr), 0)
      << vips_error_buffer();
  std::string bytes(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return bytes;
}

void write_jpeg(const fs::path& path, int w, int h, Rgb c) {
  Image image;
  solid(image, w, h, c);
  write_bytes(path, encode(image.p, ".jpg[Q=95]"));
}

void write_png(const fs::path& path, int w, int h, Rgb c) {
  Image image;
  solid(image, w, h, c);
  write_bytes(path, encode(image.p, ".png"));
}

// The first JPEG marker segment of `type` (0xC0: the frame header).
size_t find_marker(const std::string& jpeg, unsigned char type) {
  for (size_t i = 2; i + 1 < jpeg.size(); ++i)
    if (static_cast<unsigned char>(jpeg[i]) == 0xFF && static_cast<unsigned char>(jpeg[i + 1]) == type)
      return i;
  return std::string::npos;
}

// --- PNG by hand, for a header that lies ----------------------------------------------

uint32_t crc32(const std::string& data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : data) {
    crc ^= byte;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string be32(uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

std::string chunk(const std::string& type, const std::string& data) {
  return be32(static_cast<uint32_t>(data.size())) + type + data + be32(crc32(type + data));
}

// A tiny PNG whose header claims width x height RGBA pixels.
std::string png_claiming(uint32_t width, uint32_t height) {
  const std::string ihdr = be32(width) + be32(height) + std::string("\x08\x06\x00\x00\x00", 5);
  const std::string idat("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9);  // a few zero bytes
  return std::string("\x89PNG\r\n\x1A\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", idat) +
         chunk("IEND", "");
}

// --- The fixture -------------------------------------------------------------------------

class PicturesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(VIPS_INIT("pictures_test"), 0); }

  void SetUp() override {
    workdir = std::make_unique<TempWorkdir>(false);
    tk::init();
  }
  void TearDown() override {
    tk::shutdown();
    workdir.reset();
  }

  static Rgb pixel(const tk::Photo& photo, int x, int y) {
    auto rgb = tk::call_list({photo.name(), "get", x, y});
    return {std::stoi(rgb.at(0)), std::stoi(rgb.at(1)), std::stoi(rgb.at(2))};
  }
  static int image_count() { return static_cast<int>(tk::call_list({"image", "names"}).size()); }

  // Loads `path` at `size` while capturing standard error.
  static std::string load_failing(const std::string& path, std::optional<Size> size,
                                  tk::Photo& photo) {
    ::testing::internal::CaptureStderr();
    photo = tk::load_photo(path, size);
    return ::testing::internal::GetCapturedStderr();
  }

  static void expect_stand_in(const tk::Photo& photo, Size size) {
    ASSERT_TRUE(photo);
    EXPECT_EQ(photo.width(), size.width);
    EXPECT_EQ(photo.height(), size.height);
    const auto stand_in = pictures::stand_in(size);
    EXPECT_EQ(pixel(photo, 0, 0).r, stand_in.rgba[0]);
    const size_t centre = (static_cast<size_t>(size.height / 2) * size.width + size.width / 2) * 4;
    EXPECT_EQ(pixel(photo, size.width / 2, size.height / 2).r, stand_in.rgba[centre]);
  }

  std::unique_ptr<TempWorkdir> workdir;
};

void expect_near(Rgb actual, Rgb expected, int tolerance) {
  EXPECT_NEAR(actual.r, expected.r, tolerance);
  EXPECT_NEAR(actual.g, expected.g, tolerance);
  EXPECT_NEAR(actual.b, expected.b, tolerance);
}

// --- Sizes ---------------------------------------------------------------------------------

TEST_F(PicturesTest, ScalesToExactlyTheAskedSizeWithoutKeepingTheAspectRatio) {
  struct Case {
    const char* file;
    Size own, asked;
  } cases[] = {
      {"squash.jpg", {800, 600}, {500, 100}},   // squashed, shrunk on load first
      {"eighth.jpg", {800, 600}, {100, 75}},    // exactly 1/8: no filtering left
      {"thumb.jpg", {320, 180}, {100, 60}},
      {"odd.jpg", {601, 401}, {203, 117}},
      {"grow.png", {7, 3}, {50, 40}},           // enlarged
      {"mixed.png", {60, 60}, {150, 20}},       // wider and flatter
      {"same.png", {30, 20}, {30, 20}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string name = c.file;
    if (name.ends_with(".jpg"))
      write_jpeg(name, c.own.width, c.own.height, {200, 40, 90});
    else
      write_png(name, c.own.width, c.own.height, {200, 40, 90});
    auto photo = tk::load_photo(name, c.asked);
    EXPECT_EQ(photo.width(), c.asked.width);
    EXPECT_EQ(photo.height(), c.asked.height);
    expect_near(pixel(photo, c.asked.width - 1, c.asked.height - 1), {200, 40, 90}, 4);
  }
}

TEST_F(PicturesTest, KeepsItsOwnSizeWhenNoSizeIsAsked) {
  write_jpeg("banner.jpg", 123, 45, {10, 120, 250});
  auto photo = tk::load_photo("banner.jpg", std::nullopt);
  EXPECT_EQ(photo.width(), 123);
  EXPECT_EQ(photo.height(), 45);
  expect_near(pixel(photo, 60, 20), {10, 120, 250}, 4);
}

// --- Formats -------------------------------------------------------------------------------

TEST_F(PicturesTest, RecognisesTheFormatByContentNotByName) {
  write_jpeg("photo.png", 40, 30, {250, 200, 0});
  write_jpeg("no_extension", 40, 30, {250, 200, 0});
  write_png("drawing.jpg", 40, 30, {250, 200, 0});
  for (const char* name : {"photo.png", "no_extension", "drawing.jpg"}) {
    SCOPED_TRACE(name);
    ::testing::internal::CaptureStderr();
    auto photo = tk::load_photo(name, Size{20, 10});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(photo.width(), 20);
    expect_near(pixel(photo, 10, 5), {250, 200, 0}, 4);
  }
}

TEST_F(PicturesTest, AnAnimatedGifGivesItsFirstFrame) {
  // Two 40x30 frames, red then blue, stacked as vips pages.
  Image red, blue, both;
  solid(red, 40, 30, {255, 0, 0});
  solid(blue, 40, 30, {0, 0, 255});
  ok(vips_join(red.p, blue.p, &both.p, VIPS_DIRECTION_VERTICAL, nullptr));
  vips_image_set_int(both.p, "page-height", 30);
  write_bytes("anim.gif", encode(both.p, ".gif"));

  auto own = tk::load_photo("anim.gif", std::nullopt);
  EXPECT_EQ(own.width(), 40);
  EXPECT_EQ(own.height(), 30);
  expect_near(pixel(own, 20, 25), {255, 0, 0}, 8);
  auto scaled = tk::load_photo("anim.gif", Size{300, 230});
  expect_near(pixel(scaled, 150, 220), {255, 0, 0}, 8);
}

TEST_F(PicturesTest, ReadsCmykJpegs) {
  // vips writes CMYK the way Photoshop does (inverted, with an Adobe marker).
  struct Case {
    double c, m, y, k;
    Rgb expected;
  } cases[] = {{0, 0, 0, 0, {255, 255, 255}}, {255, 0, 0, 0, {0, 255, 255}}, {0, 0, 0, 255, {0, 0, 0}}};
  for (const auto& c : cases) {
    Image black, ink, bytes, cmyk;
    ok(vips_black(&black.p, 16, 16, "bands", 4, nullptr));
    double add[4] = {c.c, c.m, c.y, c.k}, times[4] = {1, 1, 1, 1};
    ok(vips_linear(black.p, &ink.p, times, add, 4, nullptr));
    ok(vips_cast_uchar(ink.p, &bytes.p, nullptr));
    ok(vips_copy(bytes.p, &cmyk.p, "interpretation", VIPS_INTERPRETATION_CMYK, nullptr));
    write_bytes("cmyk.jpg", encode(cmyk.p, ".jpg[Q=100]"));
    expect_near(pixel(tk::load_photo("cmyk.jpg", std::nullopt), 8, 8), c.expected, 6);
  }
}

// --- Lanczos -------------------------------------------------------------------------------

TEST_F(PicturesTest, AFlatColourStaysExactlyThatColour) {
  write_png("flat.png", 97, 61, {37, 150, 200});
  for (Size size : {Size{500, 100}, Size{20, 20}, Size{13, 200}, Size{97, 7}}) {
    auto picture = pictures::decode("flat.png", size);
    ASSERT_TRUE(picture);
    for (size_t i = 0; i < picture->rgba.size(); i += 4) {
      ASSERT_EQ(picture->rgba[i], 37) << "at pixel " << i / 4;
      ASSERT_EQ(picture->rgba[i + 1], 150);
      ASSERT_EQ(picture->rgba[i + 2], 200);
      ASSERT_EQ(picture->rgba[i + 3], 255);
    }
  }
}

TEST_F(PicturesTest, ShrinkingAveragesFineDetailInsteadOfSamplingIt) {
  // Every fourth column white, the rest black, shrunk four times: a filter as
  // wide as the shrink averages each group of four to a quarter grey; a
  // narrow one would see the same phase of the pattern everywhere.
  Image xy, x, phase, stripes;
  ok(vips_xyz(&xy.p, 200, 40, nullptr));
  ok(vips_extract_band(xy.p, &x.p, 0, nullptr));
  ok(vips_remainder_const1(x.p, &phase.p, 4, nullptr));
  ok(vips_relational_const1(phase.p, &stripes.p, VIPS_OPERATION_RELATIONAL_EQUAL, 0, nullptr));
  write_bytes("stripes.png", encode(stripes.p, ".png"));

  auto picture = pictures::decode("stripes.png", Size{50, 10});
  ASSERT_TRUE(picture);
  for (int col = 5; col < 45; ++col) EXPECT_NEAR(picture->rgba[(5 * 50 + col) * 4], 64, 6) << col;
}

TEST_F(PicturesTest, TransparentPixelsDoNotBleedTheirColourIntoEdges) {
  // Left half opaque red; right half fully transparent but green underneath.
  Image red, green, both;
  solid(red, 40, 20, {255, 0, 0}, 4, 255);
  solid(green, 40, 20, {0, 255, 0}, 4, 0);
  ok(vips_join(red.p, green.p, &both.p, VIPS_DIRECTION_HORIZONTAL, nullptr));
  write_bytes("edge.png", encode(both.p, ".png"));

  auto picture = pictures::decode("edge.png", Size{23, 10});
  ASSERT_TRUE(picture);
  for (int x = 0; x < 23; ++x) {
    const unsigned char* p = &picture->rgba[(5 * 23 + x) * 4];
    if (p[3] > 8) EXPECT_LE(p[1], 8) << "green showing at x " << x << " alpha " << int(p[3]);
  }
  EXPECT_EQ(picture->rgba[(5 * 23 + 0) * 4 + 3], 255);
  EXPECT_EQ(picture->rgba[(5 * 23 + 22) * 4 + 3], 0);
}

// --- Bad input -----------------------------------------------------------------------------

TEST_F(PicturesTest, AFileThatCannotBeLoadedGivesTheStandInAndALineNamingIt) {
  write_bytes("garbage.png", "this is not a picture at all");
  write_bytes("empty.jpg", "");
  write_bytes("cut.png", png_claiming(20, 20).substr(0, 30));  // stops inside the header
  fs::create_directory("folder.png");
  for (const char* name : {"missing.png", "garbage.png", "empty.jpg", "cut.png", "folder.png"}) {
    SCOPED_TRACE(name);
    tk::Photo photo;
    const std::string err = load_failing(name, Size{100, 25}, photo);
    EXPECT_NE(err.find(name), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    expect_stand_in(photo, {100, 25});
  }
  tk::Photo photo;
  load_failing("missing.png", std::nullopt, photo);
  EXPECT_EQ(photo.width(), 32);
  EXPECT_EQ(photo.height(), 32);
}

TEST_F(PicturesTest, AKeyNotInAnIconTableGivesTheStandIn) {
  ::testing::internal::CaptureStderr();
  auto from_style = style::get_icons("no_such_icon", Size{20, 20});
  auto from_properties = properties::load_image("no_such_button", Size{150, 50});
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("no_such_icon"), std::string::npos) << err;
  EXPECT_NE(err.find("no_such_button"), std::string::npos) << err;
  expect_stand_in(from_style, {20, 20});
  expect_stand_in(from_properties, {150, 50});
}

TEST_F(PicturesTest, PicturesThatClaimTooManyPixelsAreRefusedBeforeDecoding) {
  write_bytes("bomb.png", png_claiming(100000, 100000));
  write_bytes("wide.png", png_claiming(8000, 8000));  // 64 megapixels: libpng would try
  std::string jpeg;
  {
    Image small;
    solid(small, 16, 16, {1, 2, 3});
    jpeg = encode(small.p, ".jpg");
  }
  const size_t sof = find_marker(jpeg, 0xC0);
  ASSERT_NE(sof, std::string::npos);
  jpeg.replace(sof + 5, 4, std::string("\x27\x10\x27\x10", 4));  // 10000 x 10000
  write_bytes("bomb.jpg", jpeg);
  {  // a file beyond the byte limit; sparse, so it costs no disk
    std::ofstream("huge.jpg", std::ios::binary) << "\xFF\xD8\xFF";
    fs::resize_file("huge.jpg", pictures::kMaxFileBytes + 1);
  }
  for (const char* name : {"bomb.png", "wide.png", "bomb.jpg", "huge.jpg"}) {
    SCOPED_TRACE(name);
    tk::Photo photo;
    const std::string err = load_failing(name, Size{120, 35}, photo);
    EXPECT_NE(err.find("too large"), std::string::npos) << err;
    EXPECT_NE(err.find(name), std::string::npos) << err;
    expect_stand_in(photo, {120, 35});
  }
}

// A progressive JPEG whose first scan is repeated `copies` more times.
std::string jpeg_with_repeated_scan(int copies) {
  Image image;
  solid(image, 64, 64, {200, 100, 50});
  std::string jpeg = encode(image.p, ".jpg[interlace]");
  const size_t sos = find_marker(jpeg, 0xDA);
  EXPECT_NE(sos, std::string::npos);
  // The scan's data ends at the next marker that is no stuffed byte or restart.
  size_t end = sos + 2;
  while (end + 1 < jpeg.size()) {
    const auto next = static_cast<unsigned char>(jpeg[end + 1]);
    if (static_cast<unsigned char>(jpeg[end]) == 0xFF && next != 0 && (next < 0xD0 || next > 0xD7))
      break;
    ++end;
  }
  const std::string scan = jpeg.substr(sos, end - sos);
  std::string repeated;
  for (int i = 0; i < copies; ++i) repeated += scan;
  return jpeg.insert(end, repeated);
}

// Each repeated scan costs a pass over the picture: past a bound the file is
// refused, so it cannot hold the window; ordinary progressive files decode.
TEST_F(PicturesTest, ProgressiveJpegsWithEndlessScansAreRefused) {
  write_bytes("progressive.jpg", jpeg_with_repeated_scan(0));
  write_bytes("some_repeats.jpg", jpeg_with_repeated_scan(20));
  write_bytes("endless.jpg", jpeg_with_repeated_scan(5000));
  for (const char* name : {"progressive.jpg", "some_repeats.jpg"}) {
    auto picture = pictures::decode(name, std::nullopt);
    ASSERT_TRUE(picture) << name;
    EXPECT_EQ(picture->width, 64);
  }
  tk::Photo photo;
  const std::string err = load_failing("endless.jpg", Size{30, 20}, photo);
  EXPECT_NE(err.find("scans"), std::string::npos) << err;
  EXPECT_NE(err.find("endless.jpg"), std::string::npos) << err;
  expect_stand_in(photo, {30, 20});
}

// No side of a photo may pass what the X server can draw: a picture kept at
// its own size is scaled down to fit, keeping its shape.
TEST_F(PicturesTest, PicturesLongerThanTheLimitAreScaledDownToFit) {
  write_png("wide.png", 33000, 8, {10, 200, 30});
  write_png("tall.png", 3, 20000, {10, 200, 30});
  auto wide = tk::load_photo("wide.png", std::nullopt);
  EXPECT_EQ(wide.width(), pictures::kMaxSide);
  EXPECT_EQ(wide.height(), 2);
  expect_near(pixel(wide, 100, 1), {10, 200, 30}, 2);
  auto tall = tk::load_photo("tall.png", std::nullopt);
  EXPECT_EQ(tall.width(), 1);
  EXPECT_EQ(tall.height(), pictures::kMaxSide);
  tk::Photo refused;
  const std::string err = load_failing("wide.png", Size{40000, 10}, refused);
  EXPECT_NE(err.find("too large"), std::string::npos) << err;
}

TEST_F(PicturesTest, TheStandInIsAVisibleBox) {
  const auto p = pictures::stand_in(Size{100, 35});
  ASSERT_EQ(p.rgba.size(), 100u * 35 * 4);
  auto grey = [&](int x, int y) { return p.rgba[(static_cast<size_t>(y) * 100 + x) * 4]; };
  for (size_t i = 3; i < p.rgba.size(); i += 4) ASSERT_EQ(p.rgba[i], 255);  // opaque
  EXPECT_LT(grey(0, 17), grey(20, 17));   // border darker than the fill
  EXPECT_LT(grey(50, 17), grey(50, 5));   // the diagonals cross in the middle
}

// --- Photo lifetime and the batch -------------------------------------------------------

TEST_F(PicturesTest, APhotoIsDeletedWhenItsLastCopyGoes) {
  write_png("icon.png", 60, 60, {1, 2, 3});
  const int before = image_count();
  {
    auto photo = tk::load_photo("icon.png", Size{20, 20});
    tk::Photo copy = photo;
    EXPECT_EQ(image_count(), before + 1);
    photo = tk::Photo();
    EXPECT_EQ(image_count(), before + 1);
  }
  EXPECT_EQ(image_count(), before);
}

// At start-up a widget whose picture the window's first view does not show
// holds a blank photo of its size until the window has been drawn, and then
// its picture, unless it shows another picture by then.
TEST_F(PicturesTest, APictureBelowTheFirstViewComesOnceTheWindowIsDrawn) {
  write_jpeg("card.jpg", 90, 60, {200, 40, 90});
  const std::string later = tk::create("label", ".");
  const std::string replaced = tk::create("label", ".");
  tk::defer_until_first_view();
  tk::show_photo_after_first_view(later, "image", "card.jpg", Size{30, 20});
  tk::show_photo_after_first_view(replaced, "image", "never_read.jpg", Size{30, 20});
  const std::string blank = tk::cget(later, "image");
  EXPECT_EQ(tk::cget(replaced, "image"), blank);
  EXPECT_EQ(tk::call({"image", "width", blank}), "30");
  EXPECT_EQ(tk::call({"image", "height", blank}), "20");
  EXPECT_EQ(tk::call({blank, "transparency", "get", 10, 10}), "1");
  tk::show_photo(replaced, "image", tk::load_photo("card.jpg", Size{10, 10}));

  ::testing::internal::CaptureStderr();
  for (int turn = 0; turn < 100 && tk::first_view_deferred(); ++turn) {
    tk::update();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(tk::first_view_deferred());
  EXPECT_EQ(tk::call({tk::cget(later, "image"), "data"}),
            tk::call({tk::load_photo("card.jpg", Size{30, 20}).name(), "data"}));
  EXPECT_EQ(tk::call({"image", "width", tk::cget(replaced, "image")}), "10");
  EXPECT_EQ(err.find("never_read"), std::string::npos) << err;
  // The blank photo went with the last widget showing it.
  const auto names = tk::call_list({"image", "names"});
  EXPECT_EQ(std::count(names.begin(), names.end(), blank), 0);
  // From then on, and without the hold, the picture comes at once.
  tk::show_photo_after_first_view(later, "image", "card.jpg", Size{5, 5});
  EXPECT_EQ(tk::call({"image", "width", tk::cget(later, "image")}), "5");
}

// Photos of pictures without transparency are made opaque; a transparent
// pixel of an icon stays transparent.
TEST_F(PicturesTest, OnlyPicturesWithTransparencyKeepAnAlphaChannel) {
  Image clear, red, both;
  solid(clear, 10, 10, {0, 255, 0}, 4, 0);
  solid(red, 10, 10, {255, 0, 0}, 4, 255);
  ok(vips_join(clear.p, red.p, &both.p, VIPS_DIRECTION_HORIZONTAL, nullptr));
  write_bytes("icon.png", encode(both.p, ".png"));
  write_jpeg("photo.jpg", 20, 10, {255, 0, 0});
  auto transparent = [](const tk::Photo& p, int x) {
    return tk::call({p.name(), "transparency", "get", x, 5}) == "1";
  };
  auto icon = tk::load_photo("icon.png", std::nullopt);
  EXPECT_TRUE(transparent(icon, 2));
  EXPECT_FALSE(transparent(icon, 15));
  auto photo = tk::load_photo("photo.jpg", std::nullopt);
  EXPECT_FALSE(transparent(photo, 2));
  expect_near(pixel(photo, 2, 5), {255, 0, 0}, 4);
}

TEST_F(PicturesTest, TheBatchGivesWhatLoadingOneAtATimeGives) {
  std::vector<pictures::Request> requests;
  std::vector<Rgb> colours;
  for (int i = 0; i < 24; ++i) {
    const std::string name = "p" + std::to_string(i) + (i % 3 ? ".jpg" : ".png");
    const Rgb colour{i * 10, 255 - i * 10, 100};
    if (i % 3)
      write_jpeg(name, 80 + i, 60, colour);
    else
      write_png(name, 80 + i, 60, colour);
    requests.push_back({name, i % 4 ? std::optional<Size>(Size{30 + i, 20}) : std::nullopt});
    colours.push_back(colour);
  }
  requests.push_back({"missing.jpg", Size{40, 30}});

  ::testing::internal::CaptureStderr();
  const auto photos = tk::load_photos(requests);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(photos.size(), requests.size());
  for (size_t i = 0; i < colours.size(); ++i) {
    SCOPED_TRACE(requests[i].path);
    const Size expected = requests[i].size.value_or(Size{80 + static_cast<int>(i), 60});
    EXPECT_EQ(photos[i].width(), expected.width);
    EXPECT_EQ(photos[i].height(), expected.height);
    expect_near(pixel(photos[i], 5, 5), colours[i], 4);
  }
  expect_stand_in(photos.back(), {40, 30});
  EXPECT_NE(err.find("missing.jpg"), std::string::npos) << err;
  EXPECT_TRUE(tk::load_photos({}).empty());
}

}  // namespace

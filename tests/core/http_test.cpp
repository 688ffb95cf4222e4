// Picture downloads against a loopback server: what is stored, and that every
// faulty answer stores nothing and leaves no stray file behind.
#include "core/http.h"

#include "files.h"
#include "http_server.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

std::string picture_bytes() { return read_file(source_dir() / "assets/img/frame_preview.jpg"); }

std::vector<std::string> files_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = http::settings();
    http::settings().connect_timeout_ms = 500;
    http::settings().timeout_ms = 1500;
    fs::create_directories("img/store");
  }
  void TearDown() override { http::settings() = saved_; }

  TempWorkdir workdir{false};
  HttpServer server;
  http::Settings saved_;
};

TEST_F(HttpTest, StoresAPictureByteForByteAlsoBehindRedirects) {
  server.set("/pic.jpg", {200, picture_bytes()});
  // Five redirects are followed: /r5 -> /r4 -> ... -> /r1 -> /pic.jpg
  server.set("/r1", {302, "", 0, false, 0, "/pic.jpg"});
  for (int i = 2; i <= 5; ++i)
    server.set("/r" + std::to_string(i), {302, "", 0, false, 0, "/r" + std::to_string(i - 1)});

  auto outcomes = http::download_pictures(
      {{server.url("/pic.jpg"), "img/store/a.jpg"}, {server.url("/r5"), "img/store/b.jpg"}});

  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_TRUE(outcomes[0]) << outcomes[0].reason();
  EXPECT_TRUE(outcomes[1]) << outcomes[1].reason();
  EXPECT_EQ(read_file("img/store/a.jpg"), picture_bytes());
  EXPECT_EQ(read_file("img/store/b.jpg"), picture_bytes());
  EXPECT_EQ(files_in("img/store"), (std::vector<std::string>{"a.jpg", "b.jpg"}));
}

TEST_F(HttpTest, FaultyAnswersStoreNothing) {
  const std::string picture = picture_bytes();
  server.set("/missing", {404, picture});  // a picture, but not a 2xx answer
  server.set("/hang", {.hang = true});
  server.set("/reset", {.reset = true});
  server.set("/loop", {302, "", 0, false, 0, "/loop"});
  server.set("/r1", {302, "", 0, false, 0, "/pic.jpg"});
  for (int i = 2; i <= 6; ++i)
    server.set("/r" + std::to_string(i), {302, "", 0, false, 0, "/r" + std::to_string(i - 1)});
  server.set("/pic.jpg", {200, picture});
  // A picture padded to 100 MB would decode: only the size limit stops it.
  server.set("/huge", {.body = picture, .filler_bytes = 100u * 1024 * 1024});
  server.set("/huge-unsized",
             {.body = picture, .filler_bytes = 100u * 1024 * 1024, .no_length = true});
  server.set("/page.html", {200, "<html><body>Sorry</body></html>"});
  server.set("/cut.jpg", {200, picture.substr(0, 40)});
  server.set("/to-file", {302, "", 0, false, 0, "file:///etc/passwd"});
  const std::string refused = "http://127.0.0.1:" + std::to_string(closed_port()) + "/x.jpg";

  const std::vector<std::string> urls = {
      server.url("/missing"), server.url("/hang"),         server.url("/reset"),
      server.url("/loop"),    server.url("/r6"),           server.url("/huge"),
      server.url("/huge-unsized"), server.url("/page.html"), server.url("/cut.jpg"),
      server.url("/to-file"), refused,                     "file:///etc/passwd",
      "ftp://127.0.0.1/x.jpg"};
  std::vector<http::Download> downloads;
  for (size_t i = 0; i < urls.size(); ++i)
    downloads.push_back({urls[i], "img/store/f" + std::to_string(i) + ".jpg"});
  write_file("img/store/old.jpg", "kept");

  auto start = std::chrono::steady_clock::now();
  auto outcomes = http::download_pictures(downloads);
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  for (size_t i = 0; i < urls.size(); ++i) {
    EXPECT_FALSE(outcomes[i]) << urls[i];
    EXPECT_FALSE(outcomes[i].reason().empty()) << urls[i];
  }
  // Nothing stored, no temporary file left, the old file untouched.
  EXPECT_EQ(files_in("img/store"), std::vector<std::string>{"old.jpg"});
  EXPECT_EQ(read_file("img/store/old.jpg"), "kept");
  // The hanging answer was given up after the overall time-out, not waited for.
  EXPECT_LT(seconds, 10.0);
  EXPECT_EQ(server.hits("/loop"), 6);  // the first ask and five redirects
}

#ifndef _WIN32
// libcurl costs a start-up that fetches nothing about as much as the rest of
// the libraries: the transfers, which link it, are loaded with the first
// fetch (on Windows libcurl is linked statically and costs nothing to load).
// CTest runs each test in a process of its own.
TEST_F(HttpTest, TheTransfersAreLoadedByTheFirstFetchOnly) {
  auto mapped = [](const char* name) {
    return read_file("/proc/self/maps").find(name) != std::string::npos;
  };
  auto loaded = [&] { return mapped("/rm_fetcher.so"); };
  EXPECT_FALSE(loaded());
  EXPECT_FALSE(mapped("/libcurl"));  // nothing else in core brings it either
  EXPECT_TRUE(http::download_pictures({}).empty());
  EXPECT_FALSE(loaded());
  server.set("/pic.jpg", {200, picture_bytes()});
  auto outcomes = http::download_pictures({{server.url("/pic.jpg"), "img/store/a.jpg"}});
  EXPECT_TRUE(outcomes[0]) << outcomes[0].reason();
  EXPECT_TRUE(loaded());
  EXPECT_TRUE(mapped("/libcurl"));
}
#endif

TEST_F(HttpTest, AFailedFetchLeavesAnExistingFileAsItWas) {
  write_file("img/store/same.jpg", "old bytes");
  server.set("/page.html", {200, "<html></html>"});
  auto outcomes = http::download_pictures({{server.url("/page.html"), "img/store/same.jpg"}});
  EXPECT_FALSE(outcomes[0]);
  EXPECT_EQ(read_file("img/store/same.jpg"), "old bytes");
}

}  // namespace

// What the store, learn and banner tests share: a working directory laid
// from assets/, a Tk interpreter with a page frame, a loopback server for the
// pictures, short download time-outs and a recorder in place of the browser.
#pragma once

#include "app_fixture.h"
#include "core/http.h"
#include "core/pictures.h"
#include "functions/learn.h"
#include "functions/links.h"
#include "http_server.h"
#include "tk/photos.h"
#include "tk/tk.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace testing_support {

class ContentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_http_ = http::settings();
    http::settings().connect_timeout_ms = 500;
    http::settings().timeout_ms = 1500;
    functions::set_thumbnail_base_for_tests(server.base());
    functions::set_link_opener_for_tests([this](const std::string& url) { opened.push_back(url); });
    tk::init();
    page = tk::create("frame", ".", "page");
    tk::pack(page);
  }
  void TearDown() override {
    tk::shutdown();
    functions::set_link_opener_for_tests(nullptr);
    functions::set_thumbnail_base_for_tests("https://i.ytimg.com");
    http::settings() = saved_http_;
  }

  // Files in a folder of the working directory, sorted.
  static std::vector<std::string> files_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  static std::string picture_bytes() {
    return read_file(source_dir() / "assets/img/frame_preview.jpg");
  }
  // Another picture, different from the fallback.
  static std::string other_picture_bytes() {
    return read_file(source_dir() / "assets/img/slider_imgs/01_render_with_blender.jpg");
  }

  // The pixels of the photo a widget shows (its -image), as Tk lists them.
  static std::string shown_pixels(const std::string& widget) {
    return tk::call({tk::cget(widget, "image"), "data"});
  }
  // The pixels of the picture file at `path` loaded at `size`.
  static std::string file_pixels(const std::string& path, pictures::Size size) {
    tk::Photo photo = tk::load_photo(path, size);
    return tk::call({photo.name(), "data"});
  }

  // Standard error while `fn` runs.
  template <typename Fn>
  static std::string stderr_of(Fn fn) {
    std::stringstream captured;
    auto* old = std::cerr.rdbuf(captured.rdbuf());
    try {
      fn();
    } catch (...) {
      std::cerr.rdbuf(old);
      throw;
    }
    std::cerr.rdbuf(old);
    return captured.str();
  }

  TempWorkdir workdir;
  HttpServer server;
  std::string page;
  std::vector<std::string> opened;

 private:
  http::Settings saved_http_;
};

}  // namespace testing_support

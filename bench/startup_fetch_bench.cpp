// Start-up with forty pictures to fetch (twenty store pictures, twenty video
// thumbnails) from a loopback server that delays every answer by 200 ms,
// against the same start-up with everything cached. The fetches run at once,
// so the difference should stay well under two seconds (one-by-one it would
// be eight seconds and more).
//
// Run under a display: xvfb-run -a build/startup_fetch_bench
#include "app_fixture.h"
#include "core/json_text.h"
#include "functions/learn.h"
#include "functions/session.h"
#include "main_ui.h"
#include "tk/tk.h"

#include "http_server.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

constexpr int kOffers = 20;
constexpr int kVideos = 20;
constexpr int kDelayMs = 200;
constexpr int kRounds = 5;

// A fresh working directory from assets/ whose store and learn files name
// forty pictures that are not cached.
fs::path lay_workdir(const testing_support::HttpServer& server) {
  std::string pattern = (fs::temp_directory_path() / "rm_bench_XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  fs::path dir = pattern;
  fs::copy(fs::path(SOURCE_DIR) / "assets", dir, fs::copy_options::recursive);
  for (const char* folder : {"img/store", "img/learn"}) {
    fs::remove_all(dir / folder);
    fs::create_directory(dir / folder);
  }
  json store = json::object();
  for (int i = 0; i < kOffers; ++i)
    store["Offer " + std::to_string(i)] = {{"store_img_name", ""},
                                           {"image_url", server.url("/store/" + std::to_string(i))},
                                           {"p", "A sample offer for the benchmark."},
                                           {"url", "https://example.com/" + std::to_string(i)},
                                           {"price", 10}};
  testing_support::write_file(dir / "store.json", json_text::dump(store));
  json learn = json::object();
  for (int i = 0; i < kVideos; ++i)
    learn["Category " + std::to_string(i / 5)]["Video " + std::to_string(i)] = {
        {"url", "https://www.youtube.com/watch?v=Bench" + std::to_string(i)}};
  testing_support::write_file(dir / "learn.json", json_text::dump(learn));
  return dir;
}

double start_up_seconds() {
  auto start = std::chrono::steady_clock::now();
  functions::init();
  main_ui::build();
  if (!main_ui::wait_until_started()) std::exit(1);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  tk::shutdown();
  return seconds;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  testing_support::HttpServer server;
  const fs::path assets = fs::path(SOURCE_DIR) / "assets" / "img";
  std::vector<fs::path> store_pictures, thumbnails;
  for (const auto& e : fs::directory_iterator(assets / "store")) store_pictures.push_back(e.path());
  for (const auto& e : fs::directory_iterator(assets / "learn")) thumbnails.push_back(e.path());
  for (int i = 0; i < kOffers; ++i)
    server.set("/store/" + std::to_string(i),
               {200, testing_support::read_file(store_pictures[i % store_pictures.size()]), 0, false, kDelayMs});
  for (int i = 0; i < kVideos; ++i)
    server.set("/vi/Bench" + std::to_string(i) + "/mqdefault.jpg",
               {200, testing_support::read_file(thumbnails[i % thumbnails.size()]), 0, false, kDelayMs});
  functions::set_thumbnail_base_for_tests(server.base());

  const fs::path home = fs::current_path();
  std::vector<double> uncached, cached;
  for (int round = 0; round < kRounds; ++round) {
    fs::path dir = lay_workdir(server);
    fs::current_path(dir);
    size_t asked = server.requests().size();
    uncached.push_back(start_up_seconds());
    if (server.requests().size() - asked != kOffers + kVideos) {
      std::fprintf(stderr, "expected %d fetches, saw %zu\n", kOffers + kVideos,
                   server.requests().size() - asked);
      return 1;
    }
    cached.push_back(start_up_seconds());  // same content, now all cached
    fs::current_path(home);
    fs::remove_all(dir);
  }

  double u = median(uncached), c = median(cached);
  std::printf("start-up with %d pictures cached:       %.3f s\n", kOffers + kVideos, c);
  std::printf("start-up fetching %d pictures (+%d ms): %.3f s\n", kOffers + kVideos, kDelayMs, u);
  std::printf("difference:                              %.3f s (median of %d)\n", u - c, kRounds);
  return 0;
}

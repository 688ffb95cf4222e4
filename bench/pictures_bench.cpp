// Picture loading: our loaders against Debian's Pillow, on the same pictures,
// in the same run.
//
// The set is what a start-up loads: ten 1600x400 banner JPEGs at their own
// size, thirty 800x600 JPEGs to 300x150 (store cards), forty 320x180 JPEGs to
// 100x60 (learn thumbnails) and nine PNG icons with transparency, each at
// 20x20, 100x25, 100x35 and 150x50. It is generated in a temporary folder.
// Both sides make real Tk photos: ours through tk::load_photos (the batch
// that start-up uses) and through tk::load_photo one at a time; Pillow
// through bench/pictures_pillow.py (Image.open, resize LANCZOS,
// ImageTk.PhotoImage), kept running beside us so that the rounds alternate.
// The first round of each is shown apart (nothing is warmed up then, as at a
// real start-up); then every round measures all three and the medians are
// compared: wall time, processor time of all threads, and page faults. The
// target: the batch takes at most half of Pillow's wall time (exit status 1
// otherwise). Measure on an otherwise idle machine: when other work holds the
// cores, the batch's second thread gains little.
//
// Run (needs a display, an optimised build such as the RelWithDebInfo one
// that tools/setup.sh makes in build/, and /usr/bin/python3 with python3-pil
// and python3-pil.imagetk):
//   cmake --build build --target pictures_bench
//   xvfb-run -a build/pictures_bench [rounds, default 7]
#include "core/pictures.h"
#include "tk/photos.h"
#include "tk/tk.h"

#include <vips/vips.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

void check(int vips_result, const char* what) {
  if (vips_result) throw std::runtime_error(std::string(what) + ": " + vips_error_buffer());
}

struct Image {
  VipsImage* p = nullptr;
  Image() = default;
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  ~Image() {
    if (p) g_object_unref(p);
  }
};

// Photo-like content: soft colour clouds from Perlin noise, with grain, so
// that the JPEGs compress like photographs rather than flat drawings.
class Generator {
 public:
  Generator() {
    Image bands[3];
    for (int b = 0; b < 3; ++b) {
      Image coarse, fine, fine_scaled, sum;
      check(vips_perlin(&coarse.p, kBase.first, kBase.second, "cell_size", 96 + 32 * b, "seed", b,
                        nullptr), "perlin");
      check(vips_perlin(&fine.p, kBase.first, kBase.second, "cell_size", 9, "seed", 10 + b, nullptr),
            "perlin");
      check(vips_linear1(fine.p, &fine_scaled.p, 0.3, 0.0, nullptr), "linear");
      check(vips_add(coarse.p, fine_scaled.p, &sum.p, nullptr), "add");
      check(vips_linear1(sum.p, &bands[b].p, 110.0, 128.0, nullptr), "linear");
    }
    VipsImage* in[3] = {bands[0].p, bands[1].p, bands[2].p};
    Image joined;
    check(vips_bandjoin(in, &joined.p, 3, nullptr), "bandjoin");
    // Computed once here; every picture is a different part of it.
    base_.p = vips_image_copy_memory(joined.p);
    check(base_.p ? 0 : -1, "copy");
  }

  void jpeg(const fs::path& file, int width, int height, int seed) {
    Image picture;
    photo(width, height, seed, picture);
    check(vips_jpegsave(picture.p, file.c_str(), "Q", 88, nullptr), "jpegsave");
  }

  // A button-like icon: a rounded bar on a transparent ground.
  void icon(const fs::path& file, int seed) {
    const int w = 300, h = 100;
    Image rgb, alpha, alpha_u8, rgba;
    photo(w, h, seed, rgb);
    check(vips_black(&alpha.p, w, h, nullptr), "black");
    double ink = 255;
    vips_draw_rect(alpha.p, &ink, 1, h / 2, 6, w - h, h - 12, "fill", TRUE, nullptr);
    vips_draw_circle(alpha.p, &ink, 1, h / 2, h / 2, h / 2 - 6, "fill", TRUE, nullptr);
    vips_draw_circle(alpha.p, &ink, 1, w - h / 2, h / 2, h / 2 - 6, "fill", TRUE, nullptr);
    check(vips_cast_uchar(alpha.p, &alpha_u8.p, nullptr), "cast");
    check(vips_bandjoin2(rgb.p, alpha_u8.p, &rgba.p, nullptr), "bandjoin");
    check(vips_pngsave(rgba.p, file.c_str(), nullptr), "pngsave");
  }

 private:
  static constexpr std::pair<int, int> kBase{1700, 1300};

  void photo(int width, int height, int seed, Image& out) {
    Image part, noise, grainy, tinted;
    const int left = (seed * 37) % (kBase.first - width + 1);
    const int top = (seed * 53) % (kBase.second - height + 1);
    check(vips_extract_area(base_.p, &part.p, left, top, width, height, nullptr), "extract");
    check(vips_gaussnoise(&noise.p, width, height, "sigma", 6.0, "seed", seed, nullptr), "noise");
    check(vips_add(part.p, noise.p, &grainy.p, nullptr), "add");
    double scale[3] = {1.0, 0.8 + 0.04 * (seed % 10), 1.0};
    double offset[3] = {0.0, 0.0, 0.0};
    check(vips_linear(grainy.p, &tinted.p, scale, offset, 3, nullptr), "linear");
    check(vips_cast_uchar(tinted.p, &out.p, nullptr), "cast");
  }

  Image base_;
};

std::vector<pictures::Request> make_set(const fs::path& dir) {
  Generator generate;
  std::vector<pictures::Request> set;
  int seed = 1;
  auto add = [&](const std::string& name, std::optional<pictures::Size> size) {
    set.push_back({(dir / name).string(), size});
  };
  for (int i = 0; i < 10; ++i) {
    generate.jpeg(dir / ("banner" + std::to_string(i) + ".jpg"), 1600, 400, seed++);
    add("banner" + std::to_string(i) + ".jpg", std::nullopt);
  }
  for (int i = 0; i < 30; ++i) {
    generate.jpeg(dir / ("store" + std::to_string(i) + ".jpg"), 800, 600, seed++);
    add("store" + std::to_string(i) + ".jpg", pictures::Size{300, 150});
  }
  for (int i = 0; i < 40; ++i) {
    generate.jpeg(dir / ("thumb" + std::to_string(i)), 320, 180, seed++);
    add("thumb" + std::to_string(i), pictures::Size{100, 60});
  }
  for (int i = 0; i < 9; ++i) {
    const std::string name = "icon" + std::to_string(i) + ".png";
    generate.icon(dir / name, seed++);
    for (auto size : {pictures::Size{20, 20}, {100, 25}, {100, 35}, {150, 50}}) add(name, size);
  }
  return set;
}

// One measured load of the whole set: wall time, processor time of all the
// process's threads, and page faults (fresh memory is slow to touch on some
// virtual machines, so they explain part of the time).
struct Sample {
  double wall_ms = 0;
  double cpu_ms = 0;
  long faults = 0;
};

// bench/pictures_pillow.py, running beside us and answering one line per line.
class Pillow {
 public:
  explicit Pillow(const fs::path& jobs) {
    int to_child[2], from_child[2];
    if (pipe(to_child) || pipe(from_child)) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(to_child[0], 0);
      dup2(from_child[1], 1);
      close(to_child[1]);
      close(from_child[0]);
      const std::string script = std::string(SOURCE_DIR) + "/bench/pictures_pillow.py";
      execl("/usr/bin/python3", "python3", script.c_str(), jobs.c_str(), nullptr);
      _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    in_ = fdopen(to_child[1], "w");
    out_ = fdopen(from_child[0], "r");
    if (line() != "ready") throw std::runtime_error("the Pillow side did not start");
  }
  ~Pillow() {
    std::fputs("quit\n", in_);
    std::fclose(in_);
    std::fclose(out_);
    waitpid(pid_, nullptr, 0);
  }
  Sample run() {
    std::fputs("run\n", in_);
    std::fflush(in_);
    Sample s;
    if (std::sscanf(line().c_str(), "%lf %lf %ld", &s.wall_ms, &s.cpu_ms, &s.faults) != 3)
      throw std::runtime_error("the Pillow side stopped");
    return s;
  }

 private:
  std::string line() {
    char buffer[256];
    if (!std::fgets(buffer, sizeof buffer, out_)) return "";
    std::string s = buffer;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }
  pid_t pid_ = -1;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
};

Sample measure(const std::function<void()>& work) {
  auto cpu = [] {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
  };
  auto faults = [] {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
  };
  const auto wall_start = std::chrono::steady_clock::now();
  const double cpu_start = cpu();
  const long faults_start = faults();
  work();
  Sample s;
  s.wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall_start).count();
  s.cpu_ms = cpu() - cpu_start;
  s.faults = faults() - faults_start;
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Medians of each measure over the rounds.
Sample median(const std::vector<Sample>& samples) {
  std::vector<double> wall, cpu, faults;
  for (const auto& s : samples) {
    wall.push_back(s.wall_ms);
    cpu.push_back(s.cpu_ms);
    faults.push_back(static_cast<double>(s.faults));
  }
  return {median(wall), median(cpu), static_cast<long>(median(faults))};
}

// Every photo must have come out at the asked size (the set's pictures without
// an asked size are the 1600x400 banners).
void verify(const std::vector<pictures::Request>& set, const std::vector<tk::Photo>& photos) {
  for (size_t i = 0; i < set.size(); ++i) {
    const auto expected = set[i].size.value_or(pictures::Size{1600, 400});
    if (photos[i].width() != expected.width || photos[i].height() != expected.height)
      throw std::runtime_error("wrong photo for " + set[i].path);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  if (VIPS_INIT(argv[0])) return 2;
  std::string pattern = (fs::temp_directory_path() / "pictures_bench_XXXXXX").string();
  if (!mkdtemp(pattern.data())) return 2;
  const fs::path dir = pattern;
  int status = 0;
  try {
    std::cout << "generating the set in " << dir << " ..." << std::endl;
    const auto set = make_set(dir);
    {
      std::ofstream jobs(dir / "jobs.txt");
      for (const auto& r : set)
        jobs << r.path << '\t' << (r.size ? r.size->width : 0) << '\t' << (r.size ? r.size->height : 0)
             << '\n';
    }
    tk::init();
    Pillow pillow(dir / "jobs.txt");

    auto batch = [&] { return tk::load_photos(set); };
    auto one_at_a_time = [&] {
      std::vector<tk::Photo> photos;
      for (const auto& r : set) photos.push_back(tk::load_photo(r.path, r.size));
      return photos;
    };
    // As on the Pillow side, only making the photos is measured; checking
    // and deleting them is not.
    auto run = [&](auto load) {
      std::vector<tk::Photo> photos;
      const Sample s = measure([&] { photos = load(); });
      verify(set, photos);
      return s;
    };
    auto show = [](const Sample& s) {
      char text[64];
      std::snprintf(text, sizeof text, "%7.1f ms (cpu %6.1f, %5ld faults)", s.wall_ms, s.cpu_ms, s.faults);
      return std::string(text);
    };
    // The first round finds nothing warmed up (a real start-up); it is shown
    // but not counted.
    const Sample cold_pillow = pillow.run(), cold_batch = run(batch), cold_single = run(one_at_a_time);
    std::printf("first round: Pillow %s  batch %s  one at a time %s\n", show(cold_pillow).c_str(),
                show(cold_batch).c_str(), show(cold_single).c_str());

    std::vector<Sample> ours_batch, ours_single, theirs;
    for (int r = 0; r < rounds; ++r) {
      theirs.push_back(pillow.run());
      ours_batch.push_back(run(batch));
      ours_single.push_back(run(one_at_a_time));
      std::printf("round %d: Pillow %s  batch %s  one at a time %s\n", r + 1, show(theirs.back()).c_str(),
                  show(ours_batch.back()).c_str(), show(ours_single.back()).c_str());
    }
    const Sample p = median(theirs), b = median(ours_batch), s = median(ours_single);
    std::printf("\n%zu pictures, %d rounds, medians:\n", set.size(), rounds);
    std::printf("  Pillow (open, resize LANCZOS, ImageTk.PhotoImage)  %s\n", show(p).c_str());
    std::printf("  tk::load_photos (batch)                            %s = %.2f x Pillow\n",
                show(b).c_str(), b.wall_ms / p.wall_ms);
    std::printf("  tk::load_photo, one at a time                      %s = %.2f x Pillow\n",
                show(s).c_str(), s.wall_ms / p.wall_ms);
    double load[1] = {0};
    if (getloadavg(load, 1) == 1)
      std::printf("  load average: %.1f on %u cores (a busy machine gives the batch's second core to others)\n",
                  load[0], std::thread::hardware_concurrency());
    const bool met = b.wall_ms <= 0.5 * p.wall_ms;
    std::printf("target (batch at most 0.5 x Pillow's time): %s\n", met ? "met" : "NOT met");
    status = met ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "pictures_bench: " << e.what() << std::endl;
    status = 2;
  }
  tk::shutdown();
  std::error_code ec;
  fs::remove_all(dir, ec);
  return status;
}

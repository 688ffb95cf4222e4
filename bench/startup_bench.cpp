// Start-up of the program beside an empty 1200x700 Tk window (wish), both
// started as fresh processes in the same run, round after round:
//   visible:  from process start until the window's first view is drawn
//             and an input event queued at that moment is handled (the
//             window answers). The program says when its first view is
//             drawn (tk::kFirstViewEvent: the Home page with its banner and
//             the tab bar); an empty window is drawn once it is on screen and
//             Tk has handled all that followed (`update`);
//   complete: until the program says start-up is complete (every page built,
//             every picture in place: main_ui::kStartupComplete), or until
//             visible if that comes later;
//   peak memory: the process's maximum resident set size;
//   CPU to visible: the CPU time of the program's main thread until visible
//             (loading its libraries included), beside the whole CPU time
//             of the empty window, which ends once visible. It moves less
//             than the times above when other work shares the cores.
// Seen from outside: another X client (this bench, through Xlib and the X
// server's DAMAGE extension) watches the screen and notes when each window's
// top-level is viewable with its first view on screen: a row of pixels across
// the program's banner shows a picture, the empty window's row its
// background. That is what the user sees, and it is timed the same way for
// every window. "complete" is then the later of complete and seen.
// The watcher also keeps a client on the display between the rounds: an X
// server whose last client leaves resets itself, and the next program to
// connect waits for that (60-80 ms on Xvfb), which a desktop, where other
// clients stay, never pays. The in-process figures are taken with it too.
// Beside them, the same empty window showing one 1200x300 photo, the size of
// the banner: what plain Tk takes to put a picture of that size on screen
// (a photo's colour table alone is 256 round trips to the X server).
// Each figure is the median of the rounds; ratios are to the empty window.
//
// Run under a display:  xvfb-run -a build/startup_bench [rounds]
//
// The Windows build under Wine (tools/bench_windows.sh runs it):
//   build/startup_bench ROUNDS --wine PREFIX build-windows/startup_bench.exe wish86.exe
// times this file cross-built for Windows (its --child side) beside
// wish86.exe, the same Windows Tk, both started through `wine` in the Wine
// prefix PREFIX, so both pay Wine's own start. The bench starts that
// prefix's wineserver first and runs one round that is not counted (the
// session's first window also starts Wine's desktop process), and stops the
// wineserver at the end. Peak memory is then that of the Unix process Wine
// runs each in, Wine's own DLLs included.
#include "core/platform.h"
#include "functions/session.h"
#include "main_ui.h"
#include "tk/tk.h"

#include <time.h>
#ifndef _WIN32
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Prints "visible" when the <<Probe>> event, queued once the window is
// drawn, is handled. Shared by the program and wish.
const char* const kVisibleProbe =
    "bind . <<Probe>> {puts visible; flush stdout; set ::probe_done 1}\n";
// An empty window is drawn once it is on screen and Tk has handled all that
// followed: `update` also waits for the X server.
const char* const kEmptyWindowDrawn = R"(
  bind . <Visibility> {+
    if {"%W" eq "." && ![info exists ::probe_seen]} {
      set ::probe_seen 1
      after idle {update; event generate . <<Probe>> -when tail}
    }
  }
)";

#ifndef _WIN32
struct Run {
  double visible_ms = 0;
  double complete_ms = 0;
  double seen_ms = 0;           // visible, seen from outside
  double seen_complete_ms = 0;  // complete, and seen from outside
  double peak_mb = 0;
  double cpu_ms = 0;
};

// What a window shows once its first view is on screen, as another X client
// reads it from the screen: one row of pixels across the window, kRow pixels
// below its top (in the banner for the program and the photo, in the
// background for the empty window), either all of one colour or a picture.
struct Sight {
  std::string title;  // the top-level window's title
  enum { kUniform, kPicture } kind = kUniform;
  unsigned long colour = 0;  // 0xRRGGBB, for kUniform
};
constexpr int kRow = 175;

// Another X client on the bench's display that watches the screen: told by
// the X server of every top-level window mapped and of every drawing
// anywhere (DAMAGE on the root window), it reads the row of the window
// looked for after each and notes when that shows what it should.
class Watcher {
 public:
  Watcher() {
    display_ = XOpenDisplay(nullptr);
    int error_base = 0;
    if (!display_ || !XDamageQueryExtension(display_, &damage_event_, &error_base)) {
      std::cerr << "no X display with DAMAGE to watch the windows on" << std::endl;
      std::exit(1);
    }
    // A window may go between an event and the look at it.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const Window root = DefaultRootWindow(display_);
    XSelectInput(display_, root, SubstructureNotifyMask);
    damage_ = XDamageCreate(display_, root, XDamageReportNonEmpty);
    XSync(display_, False);
  }
  ~Watcher() { XCloseDisplay(display_); }

  int fd() const { return ConnectionNumber(display_); }
  // Events that Xlib has read already (while reading a window's pixels, say)
  // wake no poll on fd().
  bool queued() const { return XEventsQueued(display_, QueuedAlready) > 0; }

  // Forgets the window of the last run and what came before this moment.
  void expect(const Sight& sight) {
    sight_ = sight;
    window_ = None;
    XSync(display_, False);
    while (XPending(display_)) {
      XEvent event;
      XNextEvent(display_, &event);
    }
    XDamageSubtract(display_, damage_, None, None);
  }

  // Handles what the X server has sent; true once the window shows its view.
  bool seen() {
    bool look = false;
    while (XPending(display_)) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == MapNotify && window_ == None && titled(event.xmap.window)) {
        window_ = event.xmap.window;
        look = true;
      } else if (event.type == damage_event_ + XDamageNotify) {
        look = true;
      }
    }
    if (!look || window_ == None) return false;
    // The next drawing is told again.
    XDamageSubtract(display_, damage_, None, None);
    return shows_view();
  }

 private:
  bool titled(Window window) {
    char* name = nullptr;
    if (!XFetchName(display_, window, &name) || !name) return false;
    const bool same = sight_.title == name;
    XFree(name);
    return same;
  }

  bool shows_view() {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display_, window_, &attributes) ||
        attributes.map_state != IsViewable || attributes.width < 100 ||
        attributes.height <= kRow)
      return false;
    // The row without the window's borders.
    const int margin = 10, width = attributes.width - 2 * margin;
    XImage* row = XGetImage(display_, window_, margin, kRow, width, 1, AllPlanes, ZPixmap);
    if (!row) return false;
    std::vector<unsigned long> colours;
    for (int x = 0; x < width; ++x) colours.push_back(XGetPixel(row, x, 0) & 0xFFFFFF);
    XDestroyImage(row);
    if (sight_.kind == Sight::kUniform)
      return std::all_of(colours.begin(), colours.end(),
                         [&](unsigned long c) { return c == sight_.colour; });
    // A picture: many colours where an unpainted label shows one.
    std::sort(colours.begin(), colours.end());
    return std::unique(colours.begin(), colours.end()) - colours.begin() >= 16;
  }

  Display* display_ = nullptr;
  int damage_event_ = 0;
  Damage damage_ = 0;
  Sight sight_;
  Window window_ = None;
};

// Starts argv in `cwd` with its standard output on a pipe and notes when the
// lines "visible" and "complete" arrive. With a watcher it also notes when
// the window is seen from outside; the process is told to end (its standard
// input closes) once it has been seen and is complete, so that it cannot go
// before the watcher has looked. Without one the process ends itself.
Run run(const std::vector<std::string>& argv, const fs::path& cwd, Watcher* watcher,
        const Sight& sight) {
  int out[2], in[2];
  if (pipe(out) != 0 || pipe(in) != 0) std::exit(1);
  if (watcher) watcher->expect(sight);
  const auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(in[0], 0);
    for (int fd : {out[0], out[1], in[0], in[1]}) close(fd);
    if (chdir(cwd.c_str()) != 0) _exit(2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(out[1]);
  close(in[0]);
  if (!watcher) close(in[1]);
  auto now_ms = [&] {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  Run result;
  std::string line;
  bool output_open = true;
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (output_open || (watcher && result.seen_ms == 0 && Clock::now() < deadline)) {
    pollfd fds[2] = {{out[0], POLLIN, 0}, {watcher ? watcher->fd() : -1, POLLIN, 0}};
    if (watcher && result.seen_ms == 0 && watcher->seen()) result.seen_ms = now_ms();
    const bool more = watcher && result.seen_ms == 0 && watcher->queued();
    if (poll(fds, 2, more ? 0 : 100) < 0) continue;
    if (output_open && (fds[0].revents & (POLLIN | POLLHUP))) {
      char buffer[256];
      const ssize_t got = read(out[0], buffer, sizeof buffer);
      if (got <= 0) output_open = false;
      for (ssize_t i = 0; i < got; ++i) {
        const char c = buffer[i];
        if (c == '\r') continue;  // Windows programs end their lines with CR LF
        if (c != '\n') {
          line += c;
          continue;
        }
        const double ms = now_ms();
        if (line == "visible") result.visible_ms = ms;
        if (line == "complete") result.complete_ms = ms;
        if (line.rfind("cpu ", 0) == 0) result.cpu_ms = std::atof(line.c_str() + 4);
        line.clear();
      }
    }
    const bool done = result.seen_ms > 0 && result.complete_ms > 0 && result.visible_ms > 0;
    if (watcher && in[1] >= 0 && (done || Clock::now() > deadline)) {
      close(in[1]);
      in[1] = -1;
    }
  }
  if (in[1] >= 0) close(in[1]);
  // Pages are complete for the user only once the window shows them.
  result.complete_ms = std::max(result.complete_ms, result.visible_ms);
  result.seen_complete_ms = std::max(result.complete_ms, result.seen_ms);
  close(out[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || result.visible_ms == 0 ||
      (watcher && result.seen_ms == 0)) {
    std::cerr << argv[0] << " failed" << (watcher && result.seen_ms == 0 ? " (never seen)" : "")
              << std::endl;
    std::exit(1);
  }
  result.peak_mb = usage.ru_maxrss / 1024.0;
  if (result.cpu_ms == 0) {
    auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    result.cpu_ms = ms(usage.ru_utime) + ms(usage.ru_stime);
  }
  return result;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
#endif

// The program's own start-up with the probe; ends when start-up is complete
// and the window has answered, or with `hold` once its standard input closes.
int child(bool hold) {
  functions::init();
  main_ui::build();
  tk::eval(kVisibleProbe);
  tk::call({"bind", ".", tk::kFirstViewEvent, "event generate . <<Probe>> -when tail"});
  const std::string report_cpu = tk::command([](const auto&) {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    std::cout << "cpu " << t.tv_sec * 1000.0 + t.tv_nsec / 1e6 << std::endl;
  });
  tk::call({"bind", ".", "<<Probe>>", "+" + report_cpu});
  if (!main_ui::wait_until_started()) return 1;
  std::cout << "complete" << std::endl;
  if (!tk::wait_for_var("::probe_done", "1", 20000)) return 1;
  if (hold) {
    tk::eval("fileevent stdin readable {set ::released 1}");
    if (!tk::wait_for_var("::released", "1", 60000)) return 1;
  }
  std::_Exit(0);  // the figures are taken: no teardown
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--child")
    return child(argc > 2 && std::string(argv[2]) == "hold");
#ifdef _WIN32
  std::cerr << "started by build/startup_bench --wine (tools/bench_windows.sh)" << std::endl;
  return 2;
#else
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const fs::path work = fs::temp_directory_path() / ("startup_bench_" + std::to_string(getpid()));
  fs::create_directories(work);
  const fs::path self = fs::canonical("/proc/self/exe");
  // The empty window: visible and answering, then complete at once.
  std::ofstream(work / "floor.tcl") << "wm geometry . 1200x700\n"
                                    << kVisibleProbe << kEmptyWindowDrawn
                                    << "bind . <<Probe>> {+puts complete; flush stdout\n"
                                    << "  if {$argv eq {hold}} {fileevent stdin readable exit} "
                                       "else exit}\n";
  std::ofstream(work / "photo.tcl") << "image create photo banner -width 1200 -height 300\n"
                                    << "banner put #289993 -to 0 0 1200 300\n"
                                    << "pack [label .banner -image banner]\n"
                                    << "source floor.tcl\n";

  // Natively another X client also watches each window come on screen; the
  // processes then wait to be told to end.
  std::vector<std::string> app_command = {self.string(), "--child", "hold"},
                           floor_command = {"/usr/bin/wish", "floor.tcl", "hold"};
  const bool wine = argc > 5 && std::string(argv[2]) == "--wine";
  const std::string wine_run = SOURCE_DIR "/tests/windows/wine_run.sh";
  if (wine) {
    app_command = {wine_run, argv[3], argv[4], "--child"};
    floor_command = {wine_run, argv[3], argv[5], "floor.tcl"};
    std::cout << "(under Wine the windows are timed from inside alone)" << std::endl;
    if (Result<int> started = platform::run_and_wait({wine_run, argv[3], "--start"});
        !started || started.value() != 0)
      return 1;
  }
  // The same wish with the banner-sized photo.
  std::vector<std::string> photo_command = floor_command;
  photo_command[wine ? 3 : 1] = "photo.tcl";
  std::unique_ptr<Watcher> watcher;
  if (!wine) watcher = std::make_unique<Watcher>();
  // Each window's first view as seen on the screen: the program's banner
  // picture; the empty window's background (Tk's default grey); the photo.
  const Sight program_view{"Untitled", Sight::kPicture},
      empty_view{"floor.tcl", Sight::kUniform, 0xD9D9D9},
      photo_view{"photo.tcl", Sight::kUniform, 0x289993};

  std::vector<Run> app, floor, photo;
  for (int i = wine ? -1 : 0; i < rounds; ++i) {
    // A fresh working directory each round, as a first start sees it.
    const fs::path dir = work / ("run" + std::to_string(i));
    fs::copy(fs::path(SOURCE_DIR) / "assets", dir, fs::copy_options::recursive);
    const Run program = run(app_command, dir, watcher.get(), program_view),
              empty = run(floor_command, work, watcher.get(), empty_view),
              banner = run(photo_command, work, watcher.get(), photo_view);
    if (i < 0) continue;  // Wine's warm-up round
    app.push_back(program);
    floor.push_back(empty);
    photo.push_back(banner);
  }
  fs::remove_all(work);
  if (wine)
    if (Result<int> stopped = platform::run_and_wait({wine_run, argv[3], "--stop"}); !stopped)
      std::cerr << "cannot stop Wine: " << stopped.reason() << "\n";

  auto med = [](const std::vector<Run>& runs, double Run::*field) {
    std::vector<double> v;
    for (const auto& r : runs) v.push_back(r.*field);
    return median(v);
  };
  const double floor_ms = med(floor, &Run::visible_ms);
  const double visible = med(app, &Run::visible_ms), complete = med(app, &Run::complete_ms);
  std::printf("start-up%s, median of %d rounds (empty 1200x700 Tk window: %.0f ms, %.1f MB)\n",
              wine ? " under Wine" : "", rounds, floor_ms, med(floor, &Run::peak_mb));
  const double photo_ms = med(photo, &Run::visible_ms);
  std::printf("  empty window + banner photo  %6.0f ms  %.2f x the empty window\n",
              photo_ms, photo_ms / floor_ms);
  std::printf("  window visible and answering  %6.0f ms  %.2f x the empty window\n", visible,
              visible / floor_ms);
  std::printf("  every page complete           %6.0f ms  %.2f x the empty window\n", complete,
              complete / floor_ms);
  std::printf("  peak memory                   %6.1f MB\n", med(app, &Run::peak_mb));
  const double floor_cpu = med(floor, &Run::cpu_ms), cpu = med(app, &Run::cpu_ms);
  std::printf("  CPU to visible (main thread)  %6.0f ms  %.2f x the empty window's %.0f ms\n", cpu,
              cpu / floor_cpu, floor_cpu);
  if (!watcher) return 0;
  // What the user sees: the same moments read from the screen by another
  // X client, each window timed the same way.
  const double seen_floor = med(floor, &Run::seen_ms), seen_photo = med(photo, &Run::seen_ms),
               seen = med(app, &Run::seen_ms), seen_complete = med(app, &Run::seen_complete_ms);
  std::printf("seen from outside (window viewable, its first view on screen; empty window: "
              "%.0f ms)\n",
              seen_floor);
  std::printf("  empty window + banner photo  %6.0f ms  %.2f x the empty window\n", seen_photo,
              seen_photo / seen_floor);
  std::printf("  visible, seen from outside    %6.0f ms  %.2f x the empty window "
              "(in-process figure %+.0f %%)\n",
              seen, seen / seen_floor, 100.0 * (visible - seen) / seen);
  std::printf("  complete                      %6.0f ms  %.2f x the empty window\n",
              seen_complete, seen_complete / seen_floor);
  return 0;
#endif
}

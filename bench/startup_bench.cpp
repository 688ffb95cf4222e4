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
// Beside them, the same empty window showing one 1200x300 photo, the size of
// the banner: what Tk itself takes to put the first view's picture on screen
// (a photo's colour table alone is 256 round trips to the X server), the
// lowest a first view with its banner can go.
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
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Prints "visible" once the main window has been seen and an event queued
// behind that moment has been handled. Shared by the program and wish.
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
  double peak_mb = 0;
  double cpu_ms = 0;
};

// Starts argv in `cwd` with its standard output on a pipe and notes when the
// lines "visible" and "complete" arrive; the process ends itself.
Run run(const std::vector<std::string>& argv, const fs::path& cwd) {
  int out[2];
  if (pipe(out) != 0) std::exit(1);
  const auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    if (chdir(cwd.c_str()) != 0) _exit(2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(out[1]);
  Run result;
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1) {
    if (c == '\r') continue;  // Windows programs end their lines with CR LF
    if (c != '\n') {
      line += c;
      continue;
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (line == "visible") result.visible_ms = ms;
    if (line == "complete") result.complete_ms = ms;
    if (line.rfind("cpu ", 0) == 0) result.cpu_ms = std::atof(line.c_str() + 4);
    line.clear();
  }
  // Pages are complete for the user only once the window shows them.
  result.complete_ms = std::max(result.complete_ms, result.visible_ms);
  close(out[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || result.visible_ms == 0) {
    std::cerr << argv[0] << " failed" << std::endl;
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
// and the window has answered.
int child() {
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
  std::_Exit(0);  // the figures are taken: no teardown
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--child") return child();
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
                                    << "bind . <<Probe>> {+puts complete; flush stdout; exit}\n";
  std::ofstream(work / "photo.tcl") << "image create photo banner -width 1200 -height 300\n"
                                    << "banner put #289993 -to 0 0 1200 300\n"
                                    << "pack [label .banner -image banner]\n"
                                    << "source floor.tcl\n";

  std::vector<std::string> app_command = {self.string(), "--child"},
                           floor_command = {"/usr/bin/wish", "floor.tcl"};
  const bool wine = argc > 5 && std::string(argv[2]) == "--wine";
  const std::string wine_run = SOURCE_DIR "/tests/windows/wine_run.sh";
  if (wine) {
    app_command = {wine_run, argv[3], argv[4], "--child"};
    floor_command = {wine_run, argv[3], argv[5], "floor.tcl"};
    if (Result<int> started = platform::run_and_wait({wine_run, argv[3], "--start"});
        !started || started.value() != 0)
      return 1;
  }
  // The same wish with the banner-sized photo.
  std::vector<std::string> photo_command = floor_command;
  photo_command.back() = "photo.tcl";

  std::vector<Run> app, floor, photo;
  for (int i = wine ? -1 : 0; i < rounds; ++i) {
    // A fresh working directory each round, as a first start sees it.
    const fs::path dir = work / ("run" + std::to_string(i));
    fs::copy(fs::path(SOURCE_DIR) / "assets", dir, fs::copy_options::recursive);
    const Run program = run(app_command, dir), empty = run(floor_command, work),
              banner = run(photo_command, work);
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
  return 0;
#endif
}

// Start-up time of the program, from process start to the first idle moment
// after the main window is mapped, beside the floor of an empty 1200x700 Tk
// window (wish) measured in the same run.
//
// Run under a display:  xvfb-run -a build/startup_bench [runs]
#include "functions/session.h"
#include "main_ui.h"
#include "tk/tk.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double run_ms(const std::vector<std::string>& argv, const fs::path& cwd) {
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::cerr << argv[0] << " failed" << std::endl;
    std::exit(1);
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--child") {
    // The program's own start-up, then wait until the window is on screen.
    functions::init();
    main_ui::build();
    tk::call({"tkwait", "visibility", "."});
    tk::call({"update", "idletasks"});
    return 0;
  }
  int runs = argc > 1 ? std::atoi(argv[1]) : 10;
  fs::path work = fs::temp_directory_path() / ("startup_bench_" + std::to_string(getpid()));
  fs::create_directories(work);
  fs::path self = fs::canonical("/proc/self/exe");
  std::ofstream(work / "floor.tcl") << "wm geometry . 1200x700; update; exit\n";

  std::vector<double> app, floor;
  for (int i = 0; i < runs; ++i) {
    // A fresh working directory each run, as a first start sees it.
    fs::path dir = work / ("run" + std::to_string(i));
    fs::copy(fs::path(SOURCE_DIR) / "assets", dir, fs::copy_options::recursive);
    app.push_back(run_ms({self.string(), "--child"}, dir));
    floor.push_back(run_ms({"/usr/bin/wish", (work / "floor.tcl").string()}, work));
  }
  fs::remove_all(work);
  double a = median(app), f = median(floor);
  std::cout << "start-up (median of " << runs << "): program " << a << " ms, empty Tk window "
            << f << " ms, ratio " << a / f << std::endl;
  return 0;
}

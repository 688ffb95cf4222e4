// The program that the platform contract tests (tests/platform_test.cpp)
// start, built for Linux and for Windows alike:
//   child_program print STATUS          prints "to stdout" to standard output,
//                                        then "to stderr" to standard error,
//                                        and exits with STATUS
//   child_program args FILE ARG...      writes [[ARG...], its current folder]
//                                        to FILE as JSON (replacing it whole)
//   child_program run PROGRAM ARG...    runs PROGRAM through run_and_wait
//                                        without an output file and exits
//                                        with PROGRAM's status
//   child_program update FILE KEY N     adds 1 to FILE's KEY, N times, each a
//                                        locked read-modify-write
//   child_program read FILE N           reads FILE N times without the lock;
//                                        exits 2 if a read is not a whole object
//   child_program lock_held LOCK        exits 5 while another process holds
//                                        LOCK, 0 when none does
#include "core/json_files.h"
#include "core/platform.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>
#endif

namespace {

// The arguments as UTF-8 text: Windows hands main() the ANSI code page's,
// so the command line is split again from its wide form.
std::vector<std::string> arguments(int argc, char** argv) {
#ifdef _WIN32
  (void)argc;
  (void)argv;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(platform::from_path(wide[i]));
  LocalFree(wide);
  return out;
#else
  return std::vector<std::string>(argv, argv + argc);
#endif
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // The same bytes as on Linux: no "\r" before each "\n".
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  const std::vector<std::string> args = arguments(argc, argv);
  if (args.size() < 3) return 64;
  const std::string& mode = args[1];
  try {
    if (mode == "print") {
      std::fputs("to stdout\n", stdout);
      std::fflush(stdout);
      std::fputs("to stderr\n", stderr);
      return std::stoi(args[2]);
    }
    if (mode == "args") {
      const std::vector<std::string> given(args.begin() + 3, args.end());
      json_files::write(args[2], json::array({given, platform::from_path(
                                                         std::filesystem::current_path())}));
      return 0;
    }
    if (mode == "run") {
      Result<int> r = platform::run_and_wait(std::vector<std::string>(args.begin() + 2, args.end()));
      return r ? r.value() : 3;
    }
    if (mode == "update" && args.size() == 5) {
      const std::string& key = args[3];
      for (int i = 0, n = std::stoi(args[4]); i < n; ++i)
        json_files::update(args[2], [&](json& v) { v[key] = v[key].get<int>() + 1; });
      return 0;
    }
    if (mode == "read" && args.size() == 4) {
      for (int i = 0, n = std::stoi(args[3]); i < n; ++i) {
        auto value = json_files::read(args[2]);
        if (!value || !value->is_object()) return 2;
      }
      return 0;
    }
    if (mode == "sleep") {
      std::this_thread::sleep_for(std::chrono::seconds(std::stoi(args[2])));
      return 0;
    }
    if (mode == "lock_held") return platform::lock_is_held(args[2]) ? 5 : 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 64;
}

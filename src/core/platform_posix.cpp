// The platform layer on POSIX systems: posix_spawn from argument vectors,
// xdg-open (open on macOS), flock on a lock file.
#include "core/platform.h"

#include "core/log.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace platform {

namespace {

// Finds the program the way execvp would, before the spawn.
std::string resolve(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return program;
}

// The environment for a child, with PWD naming the current directory: Blender
// resolves relative paths (such as its --python script) against $PWD, which
// goes stale once the program changes directory.
std::vector<std::string> child_environment() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "PWD=", 4) != 0) env.emplace_back(*e);
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (!ec) env.push_back("PWD=" + cwd.string());
  return env;
}

std::vector<char*> c_argv(std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (auto& a : argv) out.push_back(a.data());
  out.push_back(nullptr);
  return out;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

struct Launch {
  pid_t pid = -1;  // the child to wait for or watch; 0 once a detached start succeeded
  std::string error;
};

// How a launched program lives on: detached (its own session, reaped by a
// thread of its own, nothing is kept), waited for (standard output dropped,
// or with standard error into `output_file`), or watched (its own session,
// output into `output_file`, reaped by child_exit).
enum class Mode { detached, waited, watched };

// Starts argv from an argument vector, never a shell. posix_spawn rather
// than fork: the child runs no fork handlers (Tcl's allocates memory, which a
// child forked from a worker thread must not do while another thread may hold
// the allocator's lock) and copies none of the program's memory.
Launch launch(const std::vector<std::string>& argv_in, Mode mode,
              const std::string& output_file = "") {
  Launch result;
  if (argv_in.empty()) {
    result.error = "nothing to start";
    return result;
  }
  std::vector<std::string> argv = argv_in;
  std::vector<std::string> environment = child_environment();
  std::string file = resolve(argv[0]);
  auto args = c_argv(argv);
  auto env = c_argv(environment);
  int out_fd = -1;
  if (mode != Mode::detached && !output_file.empty()) {
    // Appending keeps the output whole when an earlier program still writes to the file.
    out_fd = open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (out_fd < 0) {
      result.error = "cannot write " + output_file + ": " + std::strerror(errno);
      return result;
    }
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out_fd, STDERR_FILENO);
  } else if (mode == Mode::waited) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A detached or watched program gets its own session: a terminal's Ctrl+C
  // or the program's end leaves it running.
  if (mode != Mode::waited) posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  // A failed exec comes back here with the errno execve set.
  const int err = posix_spawn(&pid, file.c_str(), &actions, &attributes, args.data(), env.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (out_fd >= 0) close(out_fd);
  if (err) {
    result.error = std::strerror(err);
    return result;
  }
  if (mode == Mode::detached) {
    std::thread([pid] { wait_for(pid); }).detach();
    pid = 0;
  }
  result.pid = pid;
  return result;
}

}  // namespace

Outcome start_detached(const std::vector<std::string>& argv) {
  Launch launched = launch(argv, Mode::detached);
  if (!launched.error.empty()) return Outcome::failure(launched.error);
  return {};
}

Result<int> run_and_wait(const std::vector<std::string>& argv, const std::string& output_file) {
  Launch launched = launch(argv, Mode::waited, output_file);
  if (launched.pid <= 0) return Outcome::failure(launched.error);
  int status = wait_for(launched.pid);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Result<Child> start_watched(const std::vector<std::string>& argv, const std::string& log_path) {
  Launch launched = launch(argv, Mode::watched, log_path);
  if (launched.pid <= 0) return Outcome::failure(launched.error);
  Child child;
  child.pid = launched.pid;
  return child;
}

std::optional<Exit> child_exit(Child& child) {
  if (child.pid <= 0) return Exit{};
  int status = 0;
  pid_t got;
  do got = waitpid(static_cast<pid_t>(child.pid), &status, WNOHANG);
  while (got < 0 && errno == EINTR);
  if (got == 0) return std::nullopt;
  child.pid = 0;
  if (got < 0) return Exit{};  // reaped elsewhere: nothing more to learn
  Exit exit;
  if (WIFEXITED(status)) exit.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) exit.signal = WTERMSIG(status);
  return exit;
}

Outcome end_process(long long pid) {
  if (pid <= 0) return Outcome::failure("no process to end");
  if (kill(static_cast<pid_t>(pid), SIGKILL) != 0)
    return Outcome::failure("cannot end process " + std::to_string(pid) + ": " + std::strerror(errno));
  return {};
}

bool process_alive(long long pid) {
  // EPERM: it runs, under another user.
  return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

std::string Exit::text() const {
  if (signal == 0) return "exit status " + std::to_string(status);
  const char* name = strsignal(signal);
  return "signal " + std::to_string(signal) + (name ? std::string(" (") + name + ")" : "");
}

bool lock_is_held(const std::string& lock_path) {
  int fd = open(lock_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;  // nobody ever locked it
  bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);  // also releases the lock if we took it
  return held;
}

Outcome open_in_browser(const std::string& url) {
#ifdef __APPLE__
  return start_detached({"open", url});
#else
  return start_detached({"xdg-open", url});
#endif
}

Outcome open_folder(const std::string& path) {
#ifdef __APPLE__
  const std::string program = "open";
#else
  const std::string program = "xdg-open";
#endif
  Outcome r = start_detached({program, path});
  // Name the program: its absence is no fault of the folder.
  if (!r) return Outcome::failure(program + ": " + r.reason());
  return r;
}

Outcome notify_desktop(const std::string& title, const std::string& text) {
#ifdef __APPLE__
  (void)title;
  (void)text;
  return Outcome::failure("no notification service");
#else
  if (resolve("notify-send").find('/') == std::string::npos)
    return Outcome::failure("notify-send is not installed");
  // "--": the texts are never taken for options.
  return start_detached({"notify-send", "--app-name=Render Manager", "--", title, text});
#endif
}

// notify-send hands the notice to the desktop's notification service,
// which keeps it.
std::optional<DesktopNotice> desktop_notice() { return std::nullopt; }

Outcome ask_system(PowerAction action) {
#ifdef __APPLE__
  (void)action;
  return Outcome::failure("this system cannot be asked to sleep or shut down from here");
#else
  const std::string verb = action == PowerAction::sleep ? "suspend" : "poweroff";
  if (resolve("systemctl").find('/') == std::string::npos)
    return Outcome::failure("systemctl was not found on PATH");
  const Result<Captured> run = run_and_capture({"systemctl", verb});
  if (!run) return Outcome::failure("systemctl could not be started: " + run.reason());
  const Captured& ended = run.value();
  if (ended.exit_status == 0) return {};
  // systemctl says why on its last line ("Access denied", "Sleep verb not supported").
  std::string said = ended.output;
  while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.pop_back();
  said = said.substr(said.find_last_of('\n') + 1);
  return Outcome::failure("systemctl " + verb + " failed (" +
                          (ended.exit_status < 0 ? std::string("stopped by a signal")
                                                 : "exit status " + std::to_string(ended.exit_status)) +
                          ")" + (said.empty() ? "" : ": " + said));
#endif
}

std::vector<std::string> program_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + std::min(argc, 1), argv + argc);
}

void allow_other_window_to_front() {}

long process_id() { return static_cast<long>(getpid()); }

std::tm local_time(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  return local;
}

Result<void*> load_symbol(const fs::path& module, const std::string& symbol) {
  void* found = nullptr;
  if (void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL))
    found = dlsym(handle, symbol.c_str());
  if (found) return found;
  const char* why = dlerror();
  return Outcome::failure("cannot load " + module.string() + ": " +
                          (why ? why : "no " + symbol + " in it"));
}

bool is_executable_file(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) && access(path.c_str(), X_OK) == 0;
}

ProgramFilter blender_filter() { return {"All files", "*", "/"}; }

std::string find_blender() {
  std::string found = resolve("blender");
  return found.find('/') != std::string::npos && is_executable_file(found) ? found : "";
}

void report_fatal_error(const std::string& message) { logging::error(message); }

fs::path program_folder() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).parent_path();
}

Outcome enter_working_folder() { return {}; }

std::string shown_path(const std::string& path) { return path; }

fs::path documents_folder() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return {};
  std::error_code ec;
  const fs::path documents = fs::path(home) / "Documents";
  return fs::is_directory(documents, ec) ? documents : fs::path(home);
}

FileLock::FileLock(const std::string& lock_path) {
  const int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot open " + lock_path + ": " + std::strerror(errno));
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      int err = errno;
      close(fd);
      throw std::runtime_error("cannot lock " + lock_path + ": " + std::strerror(err));
    }
  }
  file_ = fd;
}

std::unique_ptr<FileLock> FileLock::try_lock(const std::string& lock_path) {
  const int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot open " + lock_path + ": " + std::strerror(errno));
  int taken;
  do taken = flock(fd, LOCK_EX | LOCK_NB);
  while (taken != 0 && errno == EINTR);
  if (taken != 0) {
    const int err = errno;
    close(fd);
    if (err == EWOULDBLOCK) return nullptr;
    throw std::runtime_error("cannot lock " + lock_path + ": " + std::strerror(err));
  }
  return std::unique_ptr<FileLock>(new FileLock(static_cast<std::intptr_t>(fd)));
}

FileLock::~FileLock() {
  const int fd = static_cast<int>(file_);
  flock(fd, LOCK_UN);
  close(fd);
}

}  // namespace platform

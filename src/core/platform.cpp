#include "core/platform.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#include <shlwapi.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
extern char** environ;
#endif

namespace fs = std::filesystem;

namespace platform {

fs::path to_path(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string from_path(const fs::path& path) {
  std::u8string u = path.u8string();
  return std::string(u.begin(), u.end());
}

#ifdef _WIN32

namespace {
std::wstring widen(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), nullptr, 0);
  std::wstring w(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), w.data(), n);
  return w;
}

// Quotes one argument the way CommandLineToArgvW reads it back.
std::wstring quote(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
    } else if (c == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
      out += c;
      backslashes = 0;
    } else {
      out.append(backslashes, L'\\');
      out += c;
      backslashes = 0;
    }
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

std::string narrow(const std::wstring& w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), nullptr, 0, nullptr, nullptr);
  std::string s(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), s.data(), n, nullptr, nullptr);
  return s;
}

std::string last_error_text() {
  DWORD code = GetLastError();
  wchar_t* text = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                     FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = text ? narrow(text) : "";
  LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.'))
    message.pop_back();
  return message.empty() ? "error " + std::to_string(code) : message;
}

// The command line CreateProcessW takes: each argument quoted so that the
// child's CommandLineToArgvW (the C runtime's rules) gives it back unchanged.
std::wstring command_line(const std::vector<std::string>& argv) {
  std::wstring line;
  for (const auto& a : argv) line += (line.empty() ? L"" : L" ") + quote(widen(a));
  return line;
}

// Starts argv with the given standard handles (INVALID_HANDLE_VALUE: none).
// Only those handles are inherited, never any other handle the program holds
// open (a lock file, a socket). Console programs such as Blender get no
// console window.
bool spawn(const std::vector<std::string>& argv, HANDLE input, HANDLE output, HANDLE error_out,
           PROCESS_INFORMATION& pi, std::string& error) {
  if (argv.empty()) {
    error = "nothing to start";
    return false;
  }
  std::wstring line = command_line(argv);
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  std::vector<HANDLE> inherited;
  for (HANDLE h : {input, output, error_out})
    if (h != INVALID_HANDLE_VALUE &&
        std::find(inherited.begin(), inherited.end(), h) == inherited.end())
      inherited.push_back(h);
  std::vector<char> attributes;
  if (!inherited.empty()) {
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = input;
    si.StartupInfo.hStdOutput = output;
    si.StartupInfo.hStdError = error_out;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attributes.resize(size);
    si.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    if (!InitializeProcThreadAttributeList(si.lpAttributeList, 1, 0, &size) ||
        !UpdateProcThreadAttribute(si.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                   inherited.data(), inherited.size() * sizeof(HANDLE), nullptr,
                                   nullptr)) {
      error = last_error_text();
      return false;
    }
  }
  DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
  BOOL ok = CreateProcessW(nullptr, line.data(), nullptr, nullptr, !inherited.empty(), flags,
                           nullptr, nullptr, &si.StartupInfo, &pi);
  if (!ok) error = last_error_text();
  if (si.lpAttributeList) DeleteProcThreadAttributeList(si.lpAttributeList);
  return ok;
}

// An inheritable handle for a child's output: the file at `path` (emptied
// first), or the null device when `path` is empty.
HANDLE open_output(const std::string& path, std::string& error) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE h = path.empty() ? CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING,
                                        0, nullptr)
                          : CreateFileW(widen(path).c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) error = "cannot write " + path + ": " + last_error_text();
  return h;
}

// Starts argv with standard input from the null device and standard output
// and error into `output_file` (the null device when empty).
bool spawn_with_output(const std::vector<std::string>& argv, const std::string& output_file,
                       PROCESS_INFORMATION& pi, std::string& error) {
  HANDLE nul = open_output("", error);
  HANDLE out = output_file.empty() ? nul : open_output(output_file, error);
  bool ok = out != INVALID_HANDLE_VALUE && spawn(argv, nul, out, out, pi, error);
  if (out != nul && out != INVALID_HANDLE_VALUE) CloseHandle(out);
  if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
  return ok;
}
}  // namespace

StartResult start_detached(const std::vector<std::string>& argv) {
  PROCESS_INFORMATION pi{};
  StartResult r;
  r.started = spawn(argv, INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, pi,
                    r.error);
  if (r.started) {
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  return r;
}

RunResult run_and_wait(const std::vector<std::string>& argv, const std::string& output_file) {
  PROCESS_INFORMATION pi{};
  RunResult r;
  r.started = spawn_with_output(argv, output_file, pi, r.error);
  if (!r.started) return r;
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  r.exit_status = static_cast<int>(code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return r;
}

Child start_watched(const std::vector<std::string>& argv, const std::string& log_path) {
  PROCESS_INFORMATION pi{};
  Child child;
  // Blender is a console program: no console window may pop up for it.
  child.started = spawn_with_output(argv, log_path, pi, child.error);
  if (child.started) {
    CloseHandle(pi.hThread);
    child.handle = pi.hProcess;
    child.pid = pi.dwProcessId;
  }
  return child;
}

std::optional<Exit> child_exit(Child& child) {
  if (!child.started || !child.handle) return Exit{};
  if (WaitForSingleObject(child.handle, 0) == WAIT_TIMEOUT) return std::nullopt;
  DWORD code = 0;
  GetExitCodeProcess(child.handle, &code);
  CloseHandle(child.handle);
  child.handle = nullptr;
  Exit exit;
  exit.status = static_cast<int>(code);
  return exit;
}

std::string Exit::text() const { return "exit status " + std::to_string(status); }

bool lock_is_held(const std::string& lock_path) {
  HANDLE h = CreateFileW(widen(lock_path).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  OVERLAPPED ov{};
  bool held = !LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov);
  if (!held) UnlockFileEx(h, 0, 1, 0, &ov);
  CloseHandle(h);
  return held;
}

StartResult open_in_browser(const std::string& url) {
  StartResult r;
  auto code = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  r.started = code > 32;
  if (!r.started) r.error = "error " + std::to_string(code);
  return r;
}

StartResult open_folder(const std::string& path) {
  StartResult r;
  fs::path folder = to_path(path).make_preferred();
  auto code = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", folder.c_str(), nullptr,
                                                      nullptr, SW_SHOWNORMAL));
  r.started = code > 32;
  if (!r.started) r.error = "error " + std::to_string(code);
  return r;
}

void report_fatal_error(const std::string& message) {
  std::cerr << message << std::endl;
  // A GUI program has no console: the user sees a message box.
  MessageBoxW(nullptr, widen(message).c_str(), L"Render Manager", MB_OK | MB_ICONERROR);
}

fs::path program_folder() {
  std::wstring name(MAX_PATH, L'\0');
  DWORD n;
  while ((n = GetModuleFileNameW(nullptr, name.data(), (DWORD)name.size())) == name.size())
    name.resize(name.size() * 2);
  name.resize(n);
  return fs::path(name).parent_path();
}

// Windows offers its notification centre only to packaged apps or through a
// tray icon the program would have to own; what a Windows user sees at the
// end of a run is the taskbar button flashing (tk::set_attention).
StartResult notify_desktop(const std::string&, const std::string&) {
  return {false, "no notification service"};
}

long process_id() { return static_cast<long>(GetCurrentProcessId()); }

bool is_executable_file(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(to_path(path), ec);
}

std::string find_blender() {
  wchar_t found[MAX_PATH];
  if (SearchPathW(nullptr, L"blender.exe", nullptr, MAX_PATH, found, nullptr) > 0)
    return from_path(fs::path(found));
  std::error_code ec;
  // The program that opens .blend files, where Blender's installer
  // registered it.
  DWORD size = MAX_PATH;
  if (AssocQueryStringW(ASSOCF_NONE, ASSOCSTR_EXECUTABLE, L".blend", L"open", found, &size) ==
          S_OK &&
      fs::is_regular_file(fs::path(found), ec))
    return from_path(fs::path(found));
  // The installer puts each version in its own folder ("Blender 4.1"); take the
  // newest by name.
  fs::path newest;
  for (const wchar_t* variable : {L"ProgramFiles", L"ProgramW6432"}) {
    wchar_t program_files[MAX_PATH];
    DWORD n = GetEnvironmentVariableW(variable, program_files, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) continue;
    for (const auto& dir :
         fs::directory_iterator(fs::path(program_files) / "Blender Foundation", ec)) {
      fs::path exe = dir.path() / "blender.exe";
      if (fs::is_regular_file(exe, ec) && (newest.empty() || exe > newest)) newest = exe;
    }
  }
  return newest.empty() ? "" : from_path(newest);
}

FileLock::FileLock(const std::string& lock_path) {
  handle_ = CreateFileW(widen(lock_path).c_str(), GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle_ == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + lock_path);
  OVERLAPPED ov{};
  if (!LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &ov)) {
    CloseHandle(handle_);
    throw std::runtime_error("cannot lock " + lock_path);
  }
}

FileLock::~FileLock() {
  OVERLAPPED ov{};
  UnlockFileEx(handle_, 0, 1, 0, &ov);
  CloseHandle(handle_);
}

#else  // POSIX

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

StartResult start_detached(const std::vector<std::string>& argv) {
  Launch launched = launch(argv, Mode::detached);
  return {launched.error.empty(), launched.error};
}

RunResult run_and_wait(const std::vector<std::string>& argv, const std::string& output_file) {
  Launch launched = launch(argv, Mode::waited, output_file);
  RunResult r;
  r.error = launched.error;
  if (launched.pid <= 0) return r;
  int status = wait_for(launched.pid);
  r.started = true;
  r.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

Child start_watched(const std::vector<std::string>& argv, const std::string& log_path) {
  Launch launched = launch(argv, Mode::watched, log_path);
  Child child;
  child.error = launched.error;
  child.started = launched.pid > 0;
  child.pid = launched.pid;
  return child;
}

std::optional<Exit> child_exit(Child& child) {
  if (!child.started || child.pid <= 0) return Exit{};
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

StartResult open_in_browser(const std::string& url) {
#ifdef __APPLE__
  return start_detached({"open", url});
#else
  return start_detached({"xdg-open", url});
#endif
}

StartResult open_folder(const std::string& path) {
#ifdef __APPLE__
  const std::string program = "open";
#else
  const std::string program = "xdg-open";
#endif
  StartResult r = start_detached({program, path});
  // Name the program: its absence is no fault of the folder.
  if (!r.started) r.error = program + ": " + r.error;
  return r;
}

StartResult notify_desktop(const std::string& title, const std::string& text) {
#ifdef __APPLE__
  (void)title;
  (void)text;
  return {false, "no notification service"};
#else
  if (resolve("notify-send").find('/') == std::string::npos)
    return {false, "notify-send is not installed"};
  // "--": the texts are never taken for options.
  return start_detached({"notify-send", "--app-name=Render Manager", "--", title, text});
#endif
}

long process_id() { return static_cast<long>(getpid()); }

bool is_executable_file(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) && access(path.c_str(), X_OK) == 0;
}

std::string find_blender() {
  std::string found = resolve("blender");
  return found.find('/') != std::string::npos && is_executable_file(found) ? found : "";
}

void report_fatal_error(const std::string& message) { std::cerr << message << std::endl; }

fs::path program_folder() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).parent_path();
}

FileLock::FileLock(const std::string& lock_path) {
  fd_ = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) throw std::runtime_error("cannot open " + lock_path + ": " + std::strerror(errno));
  while (flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) {
      int err = errno;
      close(fd_);
      throw std::runtime_error("cannot lock " + lock_path + ": " + std::strerror(err));
    }
  }
}

FileLock::~FileLock() {
  flock(fd_, LOCK_UN);
  close(fd_);
}

#endif

CapturedRun run_and_capture(const std::vector<std::string>& argv) {
  static int runs = 0;
  const fs::path file = fs::temp_directory_path() / ("render_manager_output_" +
                                                     std::to_string(process_id()) + "_" +
                                                     std::to_string(++runs) + ".txt");
  CapturedRun r;
  static_cast<RunResult&>(r) = run_and_wait(argv, from_path(file));
  std::ifstream in(file, std::ios::binary);
  r.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  in.close();
  std::error_code ec;
  fs::remove(file, ec);
  return r;
}

}  // namespace platform
